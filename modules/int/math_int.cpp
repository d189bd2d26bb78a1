// "QYM Math Int": the Math Float mechanism on Int pins. The working values
// stay floats; only what goes to an output pin is made an integer, by the
// "Rounding Mode" offset and `toInt`.
#include <array>

#include "frame/module_registration.h"
#include "modules/shared/about_text.h"
#include "modules/shared/event_math_module.h"
#include "modules/shared/formula_forwarding_gui.h"
#include "modules/shared/rounding.h"

namespace qym {
namespace {

class MathIntModule final : public EventMathModule<MathIntModule, std::int32_t> {
 public:
  using EventMathModule::EventMathModule;

  static constexpr EventMathPins kPins{.gui2dsp = 0, .calculate = 2, .firstInput = 3, .firstOutput = 6, .error = 9};
  static constexpr std::int32_t kRoundingPin = 1;
  // During the start-up sequence an echo is neither sent nor counted: every
  // update counts once, and the start-up solve sends all three outputs.
  static constexpr bool kEchoDuringStartup = false;

  std::int32_t toPinValue(float value) const { return toInt(value, roundingOffset); }
  // To the nearest float: integers beyond 2^24 in magnitude may change.
  static float fromPinValue(std::int32_t input) { return static_cast<float>(input); }

  // A new offset applies from the next conversion on; nothing is converted
  // again here (the propagation that follows converts the solved output).
  void onOwnPinUpdate(std::int32_t dspIndex) {
    if (dspIndex == kRoundingPin) roundingOffset = qym::roundingOffset(roundingPin);
  }

  // [audio side, opcode 0]
  void open() override {
    EventMathModule::open();
    roundingOffset = qym::roundingOffset(static_cast<std::int32_t>(RoundingMode::Truncate));
  }

 private:
  std::int16_t roundingPin = 0;  // member of "Rounding Mode"
  double roundingOffset = 0.0;   // the offset of the current RoundingMode

 public:
  // Declared after the member it binds. "Rounding Mode" stands right after
  // "GUI 2 DSP", at kRoundingPin.
  static constexpr std::array<PinRow, 11> kPinTable = eventMathPinTable<1>(
      PinDataType::Int, {{{"Rounding Mode", PinDirection::Parameter, PinDataType::Enum, "0", kRoundingModeList,
                           PinFlag::Host20000, &memberAddress<&MathIntModule::roundingPin>}}});
};

// "Formula" is description 3.
using MathIntGui = FormulaForwardingGui<3>;

using Texts = SolvingMathTexts<"Int", SolvingSide::EventRate>;

}  // namespace

const ModuleRegistration kModuleRegistration =
    registerModule<MathIntModule, MathIntGui>(Texts::kName.data(), Texts::kAbout.data());

}  // namespace qym
