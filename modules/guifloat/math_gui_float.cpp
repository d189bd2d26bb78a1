#include "modules/guifloat/math_gui_float.h"

#include "frame/module_registration.h"

namespace {

constexpr char kName[] = "QYM Math GuiFloat";
constexpr auto kAbout = qym::editorMathAbout("GuiFloat");

}  // namespace

const qym::ModuleRegistration qym::kModuleRegistration =
    qym::registerModule<qym::MathGuiFloatModule, qym::MathGuiFloatGui>(kName, kAbout.data());
