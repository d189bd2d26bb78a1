// "QYM Math Int": the Math Float mechanism on Int pins. The working values
// stay floats; only what goes to an output pin is made an integer, by the
// "Rounding Mode" offset and `toInt`.
#include <array>

#include "formula/formula.h"
#include "frame/module_registration.h"
#include "frame/pin_table.h"
#include "modules/shared/about_text.h"
#include "modules/shared/calculate_mode.h"
#include "modules/shared/event_math_module.h"
#include "modules/shared/formula_forwarding_gui.h"
#include "modules/shared/rounding.h"

namespace qym {
namespace {

class MathIntModule final : public EventMathModule<MathIntModule, std::int32_t> {
 public:
  using EventMathModule::EventMathModule;

  static constexpr EventMathPins kPins{
      .gui2dsp = 0, .calculate = 2, .firstInput = 3, .firstOutput = 6, .error = 9};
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

  // [audio side] Description n of the pin table.
  bool getPinProperties(std::int32_t n, PinProperties* record) override {
    return describeFromTable<MathIntModule>(kPinTable, n, *this, record);
  }

 private:
  std::int16_t roundingPin = 0;   // member of "Rounding Mode"
  double roundingOffset = 0.0;    // the offset of the current RoundingMode

  template <auto Member>
  static void* member(MathIntModule& module) {
    return &(module.*Member);
  }

  static constexpr std::array<PinTableRow<MathIntModule>, 11> kPinTable{{
      {"GUI 2 DSP", PinDirection::Input, PinDataType::Int, nullptr, nullptr, 0x28502,
       &member<&MathIntModule::gui2dsp>},
      {"Rounding Mode", PinDirection::Parameter, PinDataType::Enum, "0", kRoundingModeList, 0x20000,
       &member<&MathIntModule::roundingPin>},
      {"Calculate", PinDirection::Parameter, PinDataType::Enum, "0", kCalculateModeList, 0x20000,
       &member<&MathIntModule::calculatePin>},
      {"Formula", PinDirection::Input, PinDataType::Enum, "0", kFormulaList, PinFlag::GuiSide,
       &member<&MathIntModule::formulaPin>},
      {"A", PinDirection::Input, PinDataType::Int, "0", nullptr, 0, &member<&MathIntModule::inA>},
      {"B", PinDirection::Input, PinDataType::Int, "0", nullptr, 0, &member<&MathIntModule::inB>},
      {"C", PinDirection::Input, PinDataType::Int, "0", nullptr, 0, &member<&MathIntModule::inC>},
      {"A", PinDirection::Output, PinDataType::Int, "0", nullptr, 0, &member<&MathIntModule::outA>},
      {"B", PinDirection::Output, PinDataType::Int, "0", nullptr, 0, &member<&MathIntModule::outB>},
      {"C", PinDirection::Output, PinDataType::Int, "0", nullptr, 0, &member<&MathIntModule::outC>},
      {"Error", PinDirection::Output, PinDataType::Bool, "0", nullptr, 0x20000,
       &member<&MathIntModule::errorOut>},
  }};
};

// "Formula" is description 3.
class MathIntGui final : public FormulaForwardingGui<3> {
 public:
  using FormulaForwardingGui::FormulaForwardingGui;
};

constexpr char kName[] = "QYM Math Int";
constexpr AboutLines kAboutLines = eventMathAboutLines(
    "QYM Math Int, v1.0.0", "This module allows various math functions to be performed with Int pins.");
constexpr auto kAbout = joinLines<joinedSize(kAboutLines)>(kAboutLines);

}  // namespace

const ModuleRegistration kModuleRegistration =
    registerModule<MathIntModule, MathIntGui>(kName, kAbout.data());

}  // namespace qym
