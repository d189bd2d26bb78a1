#include "modules/guifloat/math_gui_float.h"

#include "frame/module_registration.h"
#include "modules/shared/about_text.h"

namespace {

constexpr char kName[] = "QYM Math GuiFloat";
constexpr qym::AboutLines kAboutLines = qym::eventMathAboutLines(
    "QYM Math GuiFloat, v1.0.0", "This module allows various math functions to be performed with GuiFloat pins.",
    qym::kCreditEditorSide);
constexpr auto kAbout = qym::joinLines<qym::joinedSize(kAboutLines)>(kAboutLines);

}  // namespace

const qym::ModuleRegistration qym::kModuleRegistration =
    qym::registerModule<qym::MathGuiFloatModule, qym::MathGuiFloatGui>(kName, kAbout.data());
