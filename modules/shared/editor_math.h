// The machinery of the editor-side math modules (GuiFloat, GuiInt). All the
// work happens in the GUI instance on values that the host holds: a change
// report names a pin, the instance reads that pin back, mirrors it to the
// other pin of its pair, solves what the Calculate mode asks for and writes
// the Error state and the solved value back. The DSP instance has no working
// pins and only asks to sleep.
//
// The two modules differ only in a value policy (see EditorValuePolicy): the
// pin table, how a value pin is read and written, and which settings pins
// stand beside Calculate and Formula.
//
// Contract relied on: the host calls `initialise` before the first
// `onPinChanged`, makes one GUI-side call at a time, and may raise a change
// report from inside any of the module's own pin writes; such a report finds
// the instance busy and is dropped, neither stored nor queued.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "formula/formula.h"
#include "frame/busy_scope.h"
#include "frame/dsp_module_base.h"
#include "frame/gui_module_base.h"
#include "frame/pin_table.h"
#include "modules/shared/calculate_mode.h"

namespace qym {

// GUI-side pin numbers common to both modules.
namespace EditorPin {
inline constexpr std::int32_t Calculate = 0;
inline constexpr std::int32_t Formula = 1;
inline constexpr std::int32_t ErrorIn = 8;
inline constexpr std::int32_t ErrorOut = 9;
}  // namespace EditorPin

// The two pins that carry one value; the input pin comes first.
struct PinPair {
  std::int32_t input;
  std::int32_t output;
};

// A, B and C, indexed by letter (SolvedPin and ChangedInput agree: A 0, B 1, C 2).
inline constexpr std::array<PinPair, 3> kValuePairs{{{2, 5}, {3, 6}, {4, 7}}};

// No description binds a member: the values live in the host.
using EditorPinRow = PinTableRow<DspModuleBase>;

// Pins 0 to 9, the same in both modules but for the data type of A, B and C.
// All are GuiSide without AlsoOnDsp, so the audio side gets no working pin.
constexpr std::array<EditorPinRow, 10> editorMathPinTable(PinDataType valueType) {
  constexpr std::uint32_t gui = PinFlag::GuiSide;
  constexpr std::uint32_t guiShown = PinFlag::GuiSide | PinFlag::Host20000;
  using enum PinDirection;
  return {{
      {"Calculate", Parameter, PinDataType::Enum, "0", kCalculateModeList, guiShown, nullptr},
      {"Formula", Input, PinDataType::Enum, "0", kFormulaList, gui, nullptr},
      {"A", Input, valueType, "0", nullptr, gui, nullptr},
      {"B", Input, valueType, "0", nullptr, gui, nullptr},
      {"C", Input, valueType, "0", nullptr, gui, nullptr},
      {"A", Output, valueType, "0", nullptr, gui, nullptr},
      {"B", Output, valueType, "0", nullptr, gui, nullptr},
      {"C", Output, valueType, "0", nullptr, gui, nullptr},
      {"Error", Input, PinDataType::Bool, "0", nullptr, guiShown, nullptr},
      {"Error", Output, PinDataType::Bool, "0", nullptr, guiShown, nullptr},
  }};
}

// What a module supplies to the shared machinery. `read` turns a value pin
// into the float the module works on; `write` shows a float on a value pin;
// `writeZero` clears a value pin when initialise starts from zeroed pins.
// `kSettingPins` are settings beyond Calculate and Formula: zeroed after
// those two, read by `readSetting` in initialise (after A, B and C) and
// whenever one changes, never clamped.
template <class P>
concept EditorValuePolicy = requires(P policy, const P& constPolicy, GuiModuleBase& gui, std::int32_t pin,
                                     float value) {
  {std::span<const EditorPinRow>(P::kPinTable)};
  {std::span<const std::int32_t>(P::kSettingPins)};
  { constPolicy.read(gui, pin) } -> std::same_as<float>;
  constPolicy.write(gui, pin, value);
  P::writeZero(gui, pin);
  policy.readSetting(gui, pin);
};

// The audio-side instance: describes the pins, sleeps, nothing else.
template <EditorValuePolicy Values>
class EditorMathModule : public DspModuleBase {
 public:
  using DspModuleBase::DspModuleBase;

  // [audio side, opcode 0]
  void open() override {
    setProcessFunction({&DspModuleBase::sleepProcess, {0, 0, 0}});
    DspModuleBase::open();
  }

  // [audio side]
  bool getPinProperties(std::int32_t n, PinProperties* record) override {
    return describeFromTable<DspModuleBase>(Values::kPinTable, n, *this, record);
  }
};

// The editor-side instance, where the module does all its work.
template <EditorValuePolicy Values>
class EditorMathGui : public GuiModuleBase {
 public:
  using GuiModuleBase::GuiModuleBase;

  // [editor side, opcode 0] With `flag` false every pin is zeroed first.
  // Solves the value of the mode's start-up column; afterwards a change of a
  // setting computes nothing until A, B or C has changed.
  void initialise(bool flag) override {
    const BusyScope scope(busy_);
    GuiModuleBase::initialise(flag);
    if (!flag) zeroPins();
    readCalculateMode();
    readFormula();
    for (std::size_t letter = 0; letter < kValuePairs.size(); ++letter) {
      valueOf(letter) = values_.read(*this, kValuePairs[letter].input);
    }
    for (const std::int32_t pin : Values::kSettingPins) values_.readSetting(*this, pin);
    solveAndPublish(solvedAtStartup(calculateMode_));
    lastChanged_ = ChangedInput::None;
  }

  // [editor side, after initialise] Every change, settings and Error pins
  // included, ends by re-running the solve that the latest change of A, B
  // or C called for, under the settings now in force.
  void onPinChanged(const GuiPin& pin) override {
    if (busy_) return;  // raised inside our own host call: dropped
    const BusyScope scope(busy_);
    const std::int32_t number = pin.number();
    if (number == EditorPin::Calculate) {
      readCalculateMode();
    } else if (number == EditorPin::Formula) {
      readFormula();
    } else if (const std::optional<Mirror> mirror = mirrorOf(number)) {
      lastChanged_ = static_cast<ChangedInput>(mirror->letter);
      float& value = valueOf(mirror->letter);
      value = values_.read(*this, number);
      values_.write(*this, mirror->otherPin, value);
    } else if (number == EditorPin::ErrorIn || number == EditorPin::ErrorOut) {
      // Error belongs to the module: whatever arrived is overwritten.
      setPinInt(number, errorFlag_ ? 1 : 0);
    } else if (std::ranges::find(Values::kSettingPins, number) != std::ranges::end(Values::kSettingPins)) {
      values_.readSetting(*this, number);
    }
    if (lastChanged_ != ChangedInput::None) solveAndPublish(solvedAfterChange(calculateMode_, lastChanged_));
  }

 private:
  using Solver = SolveResult (*)(std::int32_t formula, float a, float b, float c);
  static constexpr std::array<Solver, 3> kSolvers{&solveForA, &solveForB, &solveForC};

  // A changed value pin: its letter and the pin its value is copied to.
  struct Mirror {
    std::size_t letter;
    std::int32_t otherPin;
  };

  static std::optional<Mirror> mirrorOf(std::int32_t pin) {
    for (std::size_t letter = 0; letter < kValuePairs.size(); ++letter) {
      const PinPair& pair = kValuePairs[letter];
      if (pin == pair.input) return Mirror{letter, pair.output};
      if (pin == pair.output) return Mirror{letter, pair.input};
    }
    return std::nullopt;
  }

  float& valueOf(std::size_t letter) { return this->*kValueFields[letter]; }

  void readCalculateMode() {
    calculateMode_ = static_cast<CalculateMode>(clampListValue(EditorPin::Calculate, kLastCalculateMode));
  }
  void readFormula() { formula_ = static_cast<std::int16_t>(clampListValue(EditorPin::Formula, kFormulaCount - 1)); }

  void zeroPins() {
    setPinInt(EditorPin::Calculate, 0);
    setPinInt(EditorPin::Formula, 0);
    for (const std::int32_t pin : Values::kSettingPins) setPinInt(pin, 0);
    for (const PinPair& pair : kValuePairs) {
      Values::writeZero(*this, pair.input);
      Values::writeZero(*this, pair.output);
    }
    setPinInt(EditorPin::ErrorIn, 0);
    setPinInt(EditorPin::ErrorOut, 0);
  }

  // Error goes to both Error pins on every solve, changed or not; the solved
  // value (on a failure the unchanged one) to both pins of its pair.
  void solveAndPublish(SolvedPin solved) {
    const auto letter = static_cast<std::size_t>(solved);
    const SolveResult result = kSolvers[letter](formula_, valueA_, valueB_, valueC_);
    errorFlag_ = result.failed;
    setPinInt(EditorPin::ErrorIn, errorFlag_ ? 1 : 0);
    setPinInt(EditorPin::ErrorOut, errorFlag_ ? 1 : 0);
    float& value = valueOf(letter);
    value = result.value;
    values_.write(*this, kValuePairs[letter].input, value);
    values_.write(*this, kValuePairs[letter].output, value);
  }

  CalculateMode calculateMode_ = CalculateMode::ABtoC;
  std::int16_t formula_ = 0;
  float valueA_ = 0.0F;
  float valueB_ = 0.0F;
  float valueC_ = 0.0F;
  bool errorFlag_ = false;  // `failed` of the latest solve
  bool busy_ = false;       // inside initialise or onPinChanged
  ChangedInput lastChanged_ = ChangedInput::None;
  Values values_{};  // the policy's own state, after the common fields

  // By letter; declared after the fields it names.
  static constexpr std::array<float EditorMathGui::*, 3> kValueFields{&EditorMathGui::valueA_, &EditorMathGui::valueB_,
                                                                      &EditorMathGui::valueC_};
};

}  // namespace qym
