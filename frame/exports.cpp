// The two functions every module file exports. The per-module registration
// supplies the texts and the instance classes.
#include "boundary.h"
#include "module_properties.h"
#include "module_registration.h"

using qym::HostCallback;
using qym::InstanceKind;
using qym::kModuleRegistration;
using qym::ModuleProperties;

// [any time while loaded] Writes the interface version first and always;
// only module index 0 exists and gets the texts.
extern "C" std::int32_t QYM_CALL getModuleProperties(std::int32_t moduleIndex, ModuleProperties* properties) {
  return qym::guardBoundary([&]() -> std::int32_t {
    if (properties == nullptr) return 0;
    properties->interfaceVersion = qym::kInterfaceVersion;
    if (moduleIndex != 0) return 0;
    properties->name = kModuleRegistration.name;
    properties->id = kModuleRegistration.name;
    properties->about = kModuleRegistration.about;
    properties->interfaceVersion = qym::kInterfaceVersion;
    return 1;
  });
}

// [any time while loaded] A new instance's record, or null for an unknown
// module index or kind, or when the instance cannot be allocated. The host
// owns the instance through the record and ends it with opcode 1.
extern "C" void* QYM_CALL makeModule(std::int32_t moduleIndex, std::int32_t kind, HostCallback callback,
                                     std::uint32_t hostHandle) {
  return qym::guardBoundary([&]() -> void* {
    if (moduleIndex != 0) return nullptr;
    switch (static_cast<InstanceKind>(kind)) {
      case InstanceKind::Dsp: return kModuleRegistration.makeDsp(callback, hostHandle);
      case InstanceKind::Gui: return kModuleRegistration.makeGui(callback, hostHandle);
      default: return nullptr;
    }
  });
}
