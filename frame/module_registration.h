// What a module file adds to the frame: its descriptor texts and its two
// instance classes. Each module defines exactly one `kModuleRegistration`:
//
//   const qym::ModuleRegistration qym::kModuleRegistration =
//       qym::registerModule<MathFloatModule, MathFloatGui>(kName, kAbout);
//
// and the frame's exports (exports.cpp) answer the host from it.
#pragma once

#include <cstdint>
#include <new>

#include "abi.h"
#include "boundary.h"

namespace qym {

// Returns the new instance's record address, or null when it could not be made.
using InstanceFactory = void* (*)(HostCallback callback, std::uint32_t hostHandle) noexcept;

struct ModuleRegistration {
  const char* name;  // also the identifier, as the same pointer
  const char* about;
  InstanceFactory makeDsp;
  InstanceFactory makeGui;
};

template <class Instance>
void* createInstance(HostCallback callback, std::uint32_t hostHandle) noexcept {
  auto* instance = guardBoundary([&] { return new (std::nothrow) Instance(callback, hostHandle); });
  return instance == nullptr ? nullptr : instance->record();
}

template <class Dsp, class Gui>
constexpr ModuleRegistration registerModule(const char* name, const char* about) {
  return {name, about, &createInstance<Dsp>, &createInstance<Gui>};
}

extern const ModuleRegistration kModuleRegistration;

}  // namespace qym
