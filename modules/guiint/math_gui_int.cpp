#include "modules/guiint/math_gui_int.h"

#include "frame/module_registration.h"

namespace {

constexpr char kName[] = "QYM Math GuiInt";
constexpr auto kAbout = qym::editorMathAbout("GuiInt");

}  // namespace

const qym::ModuleRegistration qym::kModuleRegistration =
    qym::registerModule<qym::MathGuiIntModule, qym::MathGuiIntGui>(kName, kAbout.data());
