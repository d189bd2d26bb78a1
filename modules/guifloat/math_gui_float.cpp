/*
 * Registers the editor-side math module on Float pins, pairing its audio-side and GUI classes with
 * compile-time texts.
 */
#include "modules/guifloat/math_gui_float.h"

#include "frame/module_registration.h"
#include "modules/shared/about_text.h"

namespace {

using Texts = qym::SolvingMathTexts<"GuiFloat", qym::SolvingSide::EditorSide>;

}  // namespace

const qym::ModuleRegistration qym::kModuleRegistration =
    qym::registerModule<qym::MathGuiFloatModule, qym::MathGuiFloatGui>(Texts::kName.data(), Texts::kAbout.data());
