// The editor side of the event-rate math modules: no math, only the
// "Formula" choice, kept inside the list and forwarded to the audio side on
// "GUI 2 DSP" (pin 0), which the host carries over as a pin update.
#pragma once

#include <cstdint>

#include "formula/formula.h"
#include "frame/busy_scope.h"
#include "frame/gui_module_base.h"

namespace qym {

// `FormulaPin` is the description number of "Formula" in the module's table.
template <std::int32_t FormulaPin>
class FormulaForwardingGui : public GuiModuleBase {
 public:
  using GuiModuleBase::GuiModuleBase;

  // [editor side, opcode 0] A fresh instance (flag false) starts from
  // formula 0; a restored one forwards what the host holds.
  void initialise(bool flag) override {
    const BusyScope scope(busy);
    GuiModuleBase::initialise(flag);
    // A fresh instance writes "GUI 2 DSP" twice, 0 and then the forwarded
    // formula: the host carries every write of it to the audio side as a pin
    // update, and the start-up sequence of Math Float and Math Int counts
    // those updates.
    if (!flag) {
      setPinInt(FormulaPin, 0);
      setPinInt(kGui2DspPin, 0);
    }
    forward();
  }

  // [editor side, after initialise]
  void onPinChanged(const GuiPin& pin) override {
    if (busy) return;
    const BusyScope scope(busy);
    if (pin.number() == FormulaPin) forward();
  }

 protected:
  static constexpr std::int32_t kGui2DspPin = 0;

  std::int16_t formula = 0;  // the value last forwarded, 0..15
  bool busy = false;         // set while initialise or onPinChanged runs

 private:
  // An out-of-list value is written back to "Formula" before it is forwarded.
  void forward() {
    formula = static_cast<std::int16_t>(clampListValue(FormulaPin, kFormulaCount - 1));
    setPinInt(kGui2DspPin, formula);
  }
};

}  // namespace qym
