#include "modules/guiint/math_gui_int.h"

#include "frame/module_registration.h"
#include "modules/shared/about_text.h"

namespace {

constexpr char kName[] = "QYM Math GuiInt";
constexpr qym::AboutLines kAboutLines = qym::eventMathAboutLines(
    "QYM Math GuiInt, v1.0.0", "This module allows various math functions to be performed with GuiInt pins.",
    qym::kCreditEditorSide);
constexpr auto kAbout = qym::joinLines<qym::joinedSize(kAboutLines)>(kAboutLines);

}  // namespace

const qym::ModuleRegistration qym::kModuleRegistration =
    qym::registerModule<qym::MathGuiIntModule, qym::MathGuiIntGui>(kName, kAbout.data());
