// What a module file says about itself: its descriptor and its pin
// descriptions, read the way a host reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/module_library.h"
#include "host/pin_description.h"

namespace qym::cli {

struct Descriptor {
  std::int32_t answer = 0;  // of getModuleProperties(0, ...)
  std::string name, id, about;
  bool nameIsNull = true, idIsName = false, aboutIsNull = true;
  std::int32_t interfaceVersion = 0;
};

Descriptor readDescriptor(const host::ModuleLibrary& library);

// The descriptions as a host reads them (DspOpcode::GetPinProperties on a
// fresh instance).
std::vector<host::PinDescription> readDescriptions(const host::ModuleLibrary& library);

}  // namespace qym::cli
