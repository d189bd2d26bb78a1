#include "modules/volts/kernel_entry.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "modules/volts/math_volts_module.h"

namespace qym::volts {
namespace {

constexpr std::uint32_t kExponent = 0x7F800000U;
constexpr std::uint32_t kSign = 0x80000000U;

constexpr std::uint32_t flushedBits(std::uint32_t bits) { return (bits & kExponent) == 0 ? bits & kSign : bits; }

bool anySubnormal(const float* x, std::int32_t count) {
  bool found = false;
  for (std::int32_t i = 0; i < count; ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(x[i]);
    found |= (bits & kExponent) == 0 && (bits & ~kSign) != 0;
  }
  return found;
}

void copyFlushed(float* to, const float* from, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i)
    to[i] = std::bit_cast<float>(flushedBits(std::bit_cast<std::uint32_t>(from[i])));
}

// The entry on copies of the streaming inputs with their subnormals flushed,
// a stretch at a time; the module's buffer fields name the copies meanwhile
// (a kernel makes no host call, and the host makes one call at a time).
// Every sample's cell depends on that sample alone, so the stretches give
// the bits of one call.
void runOnFlushedInputs(ProcessFunction entry, StreamingInputs inputs, MathVoltsModule& module, std::int32_t start,
                        std::int32_t count) {
  constexpr std::int32_t kStretch = 256;
  alignas(32) float a[kStretch];
  alignas(32) float b[kStretch];
  float* const inA = module.inA;
  float* const inB = module.inB;
  float* const outC = module.outC;
  for (std::int32_t done = 0; done < count;) {
    const std::int32_t n = std::min(kStretch, count - done);
    // Read before the stretch is written: C may be an input's buffer.
    if (inputs.a) copyFlushed(a, inA + start + done, n);
    if (inputs.b) copyFlushed(b, inB + start + done, n);
    module.inA = a;
    module.inB = b;
    module.outC = outC + start + done;
    entry(static_cast<DspModuleBase*>(&module), 0, n);
    done += n;
  }
  module.inA = inA;
  module.inB = inB;
  module.outC = outC;
}

}  // namespace

void flushSubnormals(float* c, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) c[i] = std::bit_cast<float>(flushedBits(std::bit_cast<std::uint32_t>(c[i])));
}

void runInHostEnvironment(ProcessFunction entry, StreamingInputs inputs, void* instance, std::int32_t start,
                          std::int32_t count) {
  if (count <= 0) return;
  const EntryEnvironment environment;
  MathVoltsModule& module = voltsModuleOf(instance);
  const bool flushInputs =
      environment.hostDenormalsAreZero() &&
      ((inputs.a && anySubnormal(module.inA + start, count)) || (inputs.b && anySubnormal(module.inB + start, count)));
  if (flushInputs) {
    runOnFlushedInputs(entry, inputs, module, start, count);
  } else {
    entry(instance, start, count);
  }
  if (environment.hostFlushesToZero()) flushSubnormals(module.outC + start, count);
}

}  // namespace qym::volts
