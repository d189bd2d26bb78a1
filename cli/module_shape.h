// Which of the three kinds of math module a module file is shaped like, by
// its pin descriptions.
#pragma once

#include <vector>

#include "host/pin_description.h"

namespace qym::cli {

enum class ModuleShape {
  EventRate,   // A, B, C as audio-side Float or Int pins (Math Float, Math Int)
  AudioRate,   // Voltage inputs and a Voltage output (Math Volts)
  EditorSide,  // A, B, C as editor-side pins (Math GuiFloat, Math GuiInt)
  Other,
};

const char* toString(ModuleShape shape);
ModuleShape shapeOf(const std::vector<host::PinDescription>& descriptions);

}  // namespace qym::cli
