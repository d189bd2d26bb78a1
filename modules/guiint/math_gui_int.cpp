/*
 * Registers the editor-side math module on Int pins; its name and about text are static arrays
 * that outlive registration.
 */
#include "modules/guiint/math_gui_int.h"

#include "frame/module_registration.h"
#include "modules/shared/about_text.h"

namespace {

using Texts = qym::SolvingMathTexts<"GuiInt", qym::SolvingSide::EditorSide>;

}  // namespace

const qym::ModuleRegistration qym::kModuleRegistration =
    qym::registerModule<qym::MathGuiIntModule, qym::MathGuiIntGui>(Texts::kName.data(), Texts::kAbout.data());
