// The audio side of the event-rate math modules (Math Float and Math Int):
// one mechanism, parameterised by the module class, which supplies the pin
// value type and the conversion between pin values and the float values the
// formula engine works on.
//
// What a module can rely on, per pin update (after open):
//  1. An update that arrives while another is handled (raised by the host
//     from inside one of the module's own host calls) is dropped.
//  2. The per-pin step: "GUI 2 DSP" sets the formula (its whole 32-bit value:
//     anything outside 0..15 computes nothing), "Calculate" the mode
//     (clamped to 0..8), an input is echoed to its output; the module class
//     handles any pin of its own (Math Int: "Rounding Mode").
//  3. While `startupCountdown` is above 0, one step of the start-up sequence;
//     afterwards a propagation: the value that the Calculate table names for
//     the input changed last is solved and sent, with the Error output.
//
// The module class `Module` derives from EventMathModule<Module, PinValue>
// and provides:
//   static constexpr EventMathPins kPins;         its DSP indices
//   static constexpr std::array<PinRow, N> kPinTable;  its descriptions, made
//       by eventMathPinTable
//   static constexpr bool kEchoDuringStartup;      whether an input echo is
//       sent (at clock + countdown) and counts down during the start-up
//       sequence; otherwise it is held back and sent by the start-up solve
//   PinValue toPinValue(float value) const;        a result as the pin holds it
//   float fromPinValue(PinValue input) const;      an input as the engine takes it
//   void onOwnPinUpdate(std::int32_t dspIndex);    any pin the mechanism does not know
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "formula/formula.h"
#include "frame/busy_scope.h"
#include "frame/dsp_module_base.h"
#include "frame/dsp_pin.h"
#include "frame/pin_table.h"
#include "modules/shared/calculate_mode.h"

namespace qym {

// DSP indices of the pins every event-rate math module has.
struct EventMathPins {
  std::int32_t gui2dsp;
  std::int32_t calculate;
  std::int32_t firstInput;   // inputs A, B, C at firstInput + 0, 1, 2
  std::int32_t firstOutput;  // outputs A, B, C likewise
  std::int32_t error;
};

// Letters A, B and C are 0, 1 and 2 in ChangedInput and SolvedPin alike.
static_assert(static_cast<int>(ChangedInput::A) == static_cast<int>(SolvedPin::A) &&
              static_cast<int>(ChangedInput::B) == static_cast<int>(SolvedPin::B) &&
              static_cast<int>(ChangedInput::C) == static_cast<int>(SolvedPin::C));

template <class Module, class PinValue>
class EventMathModule : public DspModuleBase {
 public:
  using DspModuleBase::DspModuleBase;

  // [audio side, opcode 0]
  void open() override {
    setProcessFunction({&DspModuleBase::sleepProcess, {0, 0, 0}});
    DspModuleBase::open();
    busy = false;
    valueA = valueB = valueC = 0.0F;
    calculateMode = CalculateMode::ABtoC;
    formula = 0;
    startupCountdown = kStartupUpdates;
    echoedAtStartup = {};
  }

  // [audio side, after open]
  void onPinUpdate(DspPin& pin) override {
    if (busy) return;
    const BusyScope scope(busy);
    const std::int32_t index = pin.index;
    constexpr EventMathPins pins = Module::kPins;
    if (index == pins.gui2dsp) {
      // The whole value: one outside 0..15, wherever its set bits lie, makes
      // every solve compute nothing rather than alias a formula.
      formula = gui2dsp;
    } else if (index == pins.calculate) {
      calculateMode = clampCalculateMode(calculatePin);
    } else if (index >= pins.firstInput && index < pins.firstInput + 3) {
      echo(index - pins.firstInput);
    } else {
      self().onOwnPinUpdate(index);
    }
    if (startupCountdown != 0) {
      startupStep();
    } else if (lastChanged != ChangedInput::None) {
      const SolvedPin solved = solvedAfterChange(calculateMode, lastChanged);
      solveAndReport(solved);
      send(letterOf(solved), 0);
    }
  }

  // [audio side] Description n of the module's pin table.
  bool getPinProperties(std::int32_t n, PinProperties* record) override {
    return describeFromTable<Module>(Module::kPinTable, n, self(), record);
  }

  // Hook default: no pins of the module's own.
  void onOwnPinUpdate(std::int32_t) {}

 protected:
  static constexpr std::int32_t kStartupUpdates = 6;

  using PinRow = PinTableRow<Module>;

  // The pin table: "GUI 2 DSP", the module's own rows, "Calculate",
  // "Formula", inputs A, B and C, outputs A, B and C, and "Error", with A, B
  // and C of `valueType`. Module::kPins gives the DSP indices of this order
  // ("Formula" lives on the editor side only and takes none).
  template <std::size_t OwnRows = 0>
  static constexpr std::array<PinRow, 10 + OwnRows> eventMathPinTable(PinDataType valueType,
                                                                      const std::array<PinRow, OwnRows>& ownRows = {}) {
    using enum PinDirection;
    using Self = EventMathModule;
    const std::array<PinRow, 10> common{{
        {"GUI 2 DSP", Input, PinDataType::Int, nullptr, nullptr, kGui2DspFlags, &memberAddress<&Self::gui2dsp>},
        {"Calculate", Parameter, PinDataType::Enum, "0", kCalculateModeList, PinFlag::Host20000,
         &memberAddress<&Self::calculatePin>},
        {"Formula", Input, PinDataType::Enum, "0", kFormulaList, PinFlag::GuiSide, &memberAddress<&Self::formulaPin>},
        {"A", Input, valueType, "0", nullptr, 0, &memberAddress<&Self::inA>},
        {"B", Input, valueType, "0", nullptr, 0, &memberAddress<&Self::inB>},
        {"C", Input, valueType, "0", nullptr, 0, &memberAddress<&Self::inC>},
        {"A", Output, valueType, "0", nullptr, 0, &memberAddress<&Self::outA>},
        {"B", Output, valueType, "0", nullptr, 0, &memberAddress<&Self::outB>},
        {"C", Output, valueType, "0", nullptr, 0, &memberAddress<&Self::outC>},
        {"Error", Output, PinDataType::Bool, "0", nullptr, PinFlag::Host20000, &memberAddress<&Self::errorOut>},
    }};
    std::array<PinRow, 10 + OwnRows> table{};
    table[0] = common[0];
    std::ranges::copy(ownRows, table.begin() + 1);
    std::ranges::copy(common.begin() + 1, common.end(), table.begin() + 1 + OwnRows);
    return table;
  }

  // The pin members are what the descriptions' `variable` fields name: the
  // host writes the inputs and reads the outputs there directly.
  std::int32_t gui2dsp = 0;
  std::int16_t calculatePin = 0;
  std::int16_t formulaPin = 0;  // named by "Formula"; never read on this side
  CalculateMode calculateMode = CalculateMode::ABtoC;
  std::int32_t formula = 0;
  PinValue inA{}, inB{}, inC{};
  PinValue outA{}, outB{}, outC{};
  float valueA = 0.0F, valueB = 0.0F, valueC = 0.0F;
  bool errorOut = false;
  bool solveFailed = false;
  bool busy = false;
  ChangedInput lastChanged = ChangedInput::None;
  std::int32_t startupCountdown = 0;
  // Which inputs were echoed while the start-up sequence ran; their outputs
  // carry their value fields when the start-up solve sends them, whatever
  // the zeroing in the first step did to the output members.
  std::array<bool, 3> echoedAtStartup{};

 private:
  using Self = EventMathModule;
  static constexpr std::array<PinValue Self::*, 3> kInputs{&Self::inA, &Self::inB, &Self::inC};
  static constexpr std::array<PinValue Self::*, 3> kOutputs{&Self::outA, &Self::outB, &Self::outC};
  static constexpr std::array<float Self::*, 3> kValues{&Self::valueA, &Self::valueB, &Self::valueC};
  using Solver = SolveResult (*)(std::int32_t, float, float, float);
  static constexpr std::array<Solver, 3> kSolvers{&solveForA, &solveForB, &solveForC};

  Module& self() { return static_cast<Module&>(*this); }
  static int letterOf(SolvedPin solved) { return static_cast<int>(solved); }

  // Output `letter` holds a new value from clock + `offset` on.
  void send(int letter, std::int32_t offset) { report(Module::kPins.firstOutput + letter, offset); }

  // A pin the host does not hold is an inert pin that reports nothing.
  void report(std::int32_t dspIndex, std::int32_t offset) {
    // The host's sample clock is a 32-bit count that wraps; so do the time
    // stamps after it (a signed overflow would be undefined).
    const auto time = static_cast<std::uint32_t>(getSampleClock()) + static_cast<std::uint32_t>(offset);
    getPin(dspIndex).transmitStatus(static_cast<std::int32_t>(time), PinStatus::ChangedOnce);
  }

  void echo(int letter) {
    float& value = this->*kValues[static_cast<std::size_t>(letter)];
    value = self().fromPinValue(this->*kInputs[static_cast<std::size_t>(letter)]);
    this->*kOutputs[static_cast<std::size_t>(letter)] = self().toPinValue(value);
    lastChanged = static_cast<ChangedInput>(letter);
    if (startupCountdown > 0) echoedAtStartup[static_cast<std::size_t>(letter)] = true;
    if constexpr (Module::kEchoDuringStartup) {
      send(letter, startupCountdown);
      if (startupCountdown > 0) --startupCountdown;
    } else {
      if (startupCountdown == 0) send(letter, 0);
    }
  }

  void startupStep() {
    --startupCountdown;
    // The first step of the sequence, unless an echo has counted it already.
    if (startupCountdown == kStartupUpdates - 1) {
      outA = outB = outC = PinValue{};
      for (int letter = 0; letter < 3; ++letter) send(letter, 0);
    }
    if (startupCountdown == 0) {
      solveAndReport(solvedAtStartup(calculateMode));
      for (std::size_t letter = 0; letter < 3; ++letter) {
        if (echoedAtStartup[letter]) this->*kOutputs[letter] = self().toPinValue(this->*kValues[letter]);
      }
      for (int letter = 0; letter < 3; ++letter) send(letter, 1);
    }
  }

  // Solves `solved`, sends Error (on every solve) and stores the result,
  // which on a failure is the unchanged value, in the value field and the
  // output member. The caller sends the output.
  void solveAndReport(SolvedPin solved) {
    const auto letter = static_cast<std::size_t>(letterOf(solved));
    const SolveResult result = kSolvers[letter](formula, valueA, valueB, valueC);
    solveFailed = result.failed;
    errorOut = solveFailed;  // the Error pin's member, which the host reads
    report(Module::kPins.error, 0);
    this->*kValues[letter] = result.value;
    this->*kOutputs[letter] = self().toPinValue(result.value);
  }
};

}  // namespace qym
