// The module descriptor that `getModuleProperties` fills.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi.h"

namespace qym {

inline constexpr std::int32_t kInterfaceVersion = 2230;

// Allocated by the host. The module writes `name`, `id`, `about` and
// `interfaceVersion` and nothing else; the texts are static data of the module
// file, valid while it is loaded.
struct ModuleProperties {
  const char* name;
  const char* id;  // the same pointer as `name`
  const char* about;
  std::uint32_t hostWord12;  // the host's; never written
  std::uint32_t hostWord16;  // the host's; never written
  std::int32_t interfaceVersion;
};

// Instance kinds of `makeModule`.
enum class InstanceKind : std::int32_t { Dsp = 1, Gui = 2 };

static_assert(!kHost32 || sizeof(ModuleProperties) == 24);
static_assert(!kHost32 || offsetof(ModuleProperties, id) == 4);
static_assert(!kHost32 || offsetof(ModuleProperties, about) == 8);
static_assert(!kHost32 || offsetof(ModuleProperties, hostWord12) == 12);
static_assert(!kHost32 || offsetof(ModuleProperties, hostWord16) == 16);
static_assert(!kHost32 || offsetof(ModuleProperties, interfaceVersion) == 20);

// The two exports, as the host declares them.
using GetModulePropertiesEntry = std::int32_t(QYM_CALL*)(std::int32_t moduleIndex, ModuleProperties* properties);
using MakeModuleEntry = void*(QYM_CALL*)(std::int32_t moduleIndex, std::int32_t kind, HostCallback callback,
                                         std::uint32_t hostHandle);

}  // namespace qym
