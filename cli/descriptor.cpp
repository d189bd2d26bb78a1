/*
 * Reads what a loaded module tells of itself: its descriptor from a direct call with index 0, its
 * pins through an audio-side instance that lives only for the reading.
 */
#include "cli/descriptor.h"

#include "frame/module_properties.h"
#include "host/dsp_instance.h"

namespace qym::cli {

Descriptor readDescriptor(const host::ModuleLibrary& library) {
  ModuleProperties properties{};
  Descriptor descriptor;
  descriptor.answer = library.getModuleProperties()(0, &properties);
  descriptor.nameIsNull = properties.name == nullptr;
  descriptor.aboutIsNull = properties.about == nullptr;
  // A null text stays an empty string.
  if (properties.name != nullptr) descriptor.name = properties.name;
  if (properties.id != nullptr) descriptor.id = properties.id;
  if (properties.about != nullptr) descriptor.about = properties.about;
  // Compares addresses, not characters: equal texts stored separately count as different.
  descriptor.idIsName = properties.id != nullptr && properties.id == properties.name;
  descriptor.interfaceVersion = properties.interfaceVersion;
  return descriptor;
}

std::vector<host::PinDescription> readDescriptions(const host::ModuleLibrary& library) {
  host::DspInstance describer(library);
  return describer.readDescriptions();
}

}  // namespace qym::cli
