// "QYM Math Float": the formulas on Float pins A, B and C, each an input and
// an output, solved on the audio side at event rate.
#include <array>

#include "formula/formula.h"
#include "frame/module_registration.h"
#include "frame/pin_table.h"
#include "modules/shared/about_text.h"
#include "modules/shared/calculate_mode.h"
#include "modules/shared/event_math_module.h"
#include "modules/shared/formula_forwarding_gui.h"

namespace qym {
namespace {

class MathFloatModule final : public EventMathModule<MathFloatModule, float> {
 public:
  using EventMathModule::EventMathModule;

  static constexpr EventMathPins kPins{
      .gui2dsp = 0, .calculate = 1, .firstInput = 2, .firstOutput = 5, .error = 8};
  // Every echo is sent at once, stamped clock + countdown, and counts.
  static constexpr bool kEchoDuringStartup = true;

  static float toPinValue(float value) { return value; }
  static float fromPinValue(float input) { return input; }

  // [audio side] Description n of the pin table.
  bool getPinProperties(std::int32_t n, PinProperties* record) override {
    return describeFromTable<MathFloatModule>(kPinTable, n, *this, record);
  }

 private:
  template <auto Member>
  static void* member(MathFloatModule& module) {
    return &(module.*Member);
  }

  static constexpr std::array<PinTableRow<MathFloatModule>, 10> kPinTable{{
      {"GUI 2 DSP", PinDirection::Input, PinDataType::Int, nullptr, nullptr, 0x28502,
       &member<&MathFloatModule::gui2dsp>},
      {"Calculate", PinDirection::Parameter, PinDataType::Enum, "0", kCalculateModeList, 0x20000,
       &member<&MathFloatModule::calculatePin>},
      {"Formula", PinDirection::Input, PinDataType::Enum, "0", kFormulaList, PinFlag::GuiSide,
       &member<&MathFloatModule::formulaPin>},
      {"A", PinDirection::Input, PinDataType::Float, "0", nullptr, 0, &member<&MathFloatModule::inA>},
      {"B", PinDirection::Input, PinDataType::Float, "0", nullptr, 0, &member<&MathFloatModule::inB>},
      {"C", PinDirection::Input, PinDataType::Float, "0", nullptr, 0, &member<&MathFloatModule::inC>},
      {"A", PinDirection::Output, PinDataType::Float, "0", nullptr, 0, &member<&MathFloatModule::outA>},
      {"B", PinDirection::Output, PinDataType::Float, "0", nullptr, 0, &member<&MathFloatModule::outB>},
      {"C", PinDirection::Output, PinDataType::Float, "0", nullptr, 0, &member<&MathFloatModule::outC>},
      {"Error", PinDirection::Output, PinDataType::Bool, "0", nullptr, 0x20000,
       &member<&MathFloatModule::errorOut>},
  }};
};

// "Formula" is description 2.
class MathFloatGui final : public FormulaForwardingGui<2> {
 public:
  using FormulaForwardingGui::FormulaForwardingGui;
};

constexpr char kName[] = "QYM Math Float";
constexpr AboutLines kAboutLines = eventMathAboutLines(
    "QYM Math Float, v1.0.0", "This module allows various math functions to be performed with Float pins.");
constexpr auto kAbout = joinLines<joinedSize(kAboutLines)>(kAboutLines);

}  // namespace

const ModuleRegistration kModuleRegistration =
    registerModule<MathFloatModule, MathFloatGui>(kName, kAbout.data());

}  // namespace qym
