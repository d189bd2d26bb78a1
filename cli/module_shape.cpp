/*
 * Sorts a module into a kind from its input A and its output C alone, both found by exact name.
 */
#include "cli/module_shape.h"

#include "cli/pin_lookup.h"

namespace qym::cli {

const char* toString(ModuleShape shape) {
  switch (shape) {
    case ModuleShape::EventRate: return "event-rate";
    case ModuleShape::AudioRate: return "audio-rate";
    case ModuleShape::EditorSide: return "editor-side";
    case ModuleShape::Other: break;
  }
  return "other";
}

ModuleShape shapeOf(const std::vector<host::PinDescription>& descriptions) {
  const host::PinDescription* a = findPin(descriptions, "A", PinDirection::Input);
  const host::PinDescription* c = findPin(descriptions, "C", PinDirection::Output);
  // Past this test both pointers can be dereferenced.
  if (a == nullptr || c == nullptr) return ModuleShape::Other;
  if (a->dataType() == PinDataType::Voltage && c->dataType() == PinDataType::Voltage) return ModuleShape::AudioRate;
  // A Voltage input A beside a C of another type also ends as Other here.
  const bool valueType = a->dataType() == PinDataType::Float || a->dataType() == PinDataType::Int;
  if (!valueType) return ModuleShape::Other;
  // For value pins A's flags decide; C only has to exist.
  return livesOnDsp(a->flags()) ? ModuleShape::EventRate : ModuleShape::EditorSide;
}

}  // namespace qym::cli
