// The exports of the modules whose fault lies in them; the others use the
// frame's own (frame/exports.cpp).
#include <cstring>

#include "frame/module_properties.h"
#include "frame/module_registration.h"
#include "tests/cli/broken/broken_module.h"

using qym::broken::Defect;

namespace {

constexpr Defect kDefect = QYM_BROKEN_DEFECT;

// DescriptorId: the identifier is the same text in another place.
constexpr char kIdCopy[] = "QYM Broken";

void* make(std::int32_t moduleIndex, std::int32_t kind, qym::HostCallback callback, std::uint32_t hostHandle) {
  if (moduleIndex != 0) return nullptr;
  if (kind == 1 || (kDefect == Defect::MakeUnknownKind && kind == 3)) {
    return qym::kModuleRegistration.makeDsp(callback, hostHandle);
  }
  if (kind == 2) return qym::kModuleRegistration.makeGui(callback, hostHandle);
  return nullptr;
}

}  // namespace

extern "C" std::int32_t QYM_CALL getModuleProperties(std::int32_t moduleIndex, qym::ModuleProperties* properties) {
  if (properties == nullptr) return 0;
  properties->interfaceVersion = qym::kInterfaceVersion;
  if (moduleIndex != 0) return 0;
  properties->name = qym::kModuleRegistration.name;
  properties->id = kDefect == Defect::DescriptorId ? kIdCopy : qym::kModuleRegistration.name;
  properties->about = qym::kModuleRegistration.about;
  return 1;
}

extern "C" void* QYM_CALL makeModule(std::int32_t moduleIndex, std::int32_t kind, qym::HostCallback callback,
                                     std::uint32_t hostHandle) {
  return make(moduleIndex, kind, callback, hostHandle);
}

// ExportMissing exports this name instead (its .def and .map say which).
extern "C" void* QYM_CALL makeModul(std::int32_t moduleIndex, std::int32_t kind, qym::HostCallback callback,
                                    std::uint32_t hostHandle) {
  return make(moduleIndex, kind, callback, hostHandle);
}
