// The four cases of Math Volts by which of its Voltage inputs stream, and
// their names, for the module, its tests and its benchmarks alike.
#pragma once

#include <cstdint>

namespace qym {

// The four cases by the inputs' PinStatus; Static and ChangedOnce count as static.
enum class KernelFamily : std::int32_t { BothStreaming = 0, BStatic = 1, AStatic = 2, BothStatic = 3 };

inline constexpr KernelFamily kKernelFamilies[] = {KernelFamily::BothStreaming, KernelFamily::BStatic,
                                                   KernelFamily::AStatic, KernelFamily::BothStatic};

constexpr bool aStreams(KernelFamily family) {
  return family == KernelFamily::BothStreaming || family == KernelFamily::BStatic;
}
constexpr bool bStreams(KernelFamily family) {
  return family == KernelFamily::BothStreaming || family == KernelFamily::AStatic;
}

constexpr const char* toString(KernelFamily family) {
  switch (family) {
    case KernelFamily::BothStreaming: return "BothStreaming";
    case KernelFamily::BStatic: return "BStatic";
    case KernelFamily::AStatic: return "AStatic";
    case KernelFamily::BothStatic: return "BothStatic";
  }
  return "?";
}

}  // namespace qym
