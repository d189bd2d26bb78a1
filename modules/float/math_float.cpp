// "QYM Math Float": the formulas on Float pins A, B and C, each an input and
// an output, solved on the audio side at event rate.
#include <array>

#include "frame/module_registration.h"
#include "modules/shared/about_text.h"
#include "modules/shared/event_math_module.h"
#include "modules/shared/formula_forwarding_gui.h"

namespace qym {
namespace {

class MathFloatModule final : public EventMathModule<MathFloatModule, float> {
 public:
  using EventMathModule::EventMathModule;

  static constexpr EventMathPins kPins{.gui2dsp = 0, .calculate = 1, .firstInput = 2, .firstOutput = 5, .error = 8};
  // Every echo is sent at once, stamped clock + countdown, and counts.
  static constexpr bool kEchoDuringStartup = true;

  static float toPinValue(float value) { return value; }
  static float fromPinValue(float input) { return input; }

  static constexpr std::array<PinRow, 10> kPinTable = eventMathPinTable(PinDataType::Float);
};

// "Formula" is description 2.
using MathFloatGui = FormulaForwardingGui<2>;

using Texts = SolvingMathTexts<"Float", SolvingSide::EventRate>;

}  // namespace

const ModuleRegistration kModuleRegistration =
    registerModule<MathFloatModule, MathFloatGui>(Texts::kName.data(), Texts::kAbout.data());

}  // namespace qym
