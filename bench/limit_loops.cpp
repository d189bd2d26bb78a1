// The limits and references the kernels are measured against, compiled with
// auto-vectorisation (-O3, see CMakeLists.txt). Each is a process function on
// the benchmark's MathVoltsModule, so that it is called exactly like a kernel.
#include "bench/limit_loops.h"

#include <cmath>
#include <cstring>

#include "formula/x87_precision.h"
#include "modules/volts/fast_reciprocal.h"
#include "modules/volts/math_volts_module.h"
#include "modules/volts/static_operands.h"

namespace qym::bench {
namespace {

using volts::single;
using volts::wide;

}  // namespace

void QYM_CALL copyLimit(void* instance, std::int32_t start, std::int32_t count) {
  const MathVoltsModule& m = voltsModuleOf(instance);
  if (count > 0) std::memcpy(m.outC + start, m.inA + start, static_cast<std::size_t>(count) * sizeof(float));
}

void QYM_CALL sumLimit(void* instance, std::int32_t start, std::int32_t count) {
  const MathVoltsModule& m = voltsModuleOf(instance);
  const float* __restrict a = m.inA + start;
  const float* __restrict b = m.inB + start;
  float* __restrict c = m.outC + start;
  for (std::int32_t i = 0; i < count; ++i) c[i] = a[i] + b[i];
}

void QYM_CALL trueDivisionLoop(void* instance, std::int32_t start, std::int32_t count) {
  const MathVoltsModule& m = voltsModuleOf(instance);
  const float* __restrict a = m.inA + start;
  const float* __restrict b = m.inB + start;
  float* __restrict c = m.outC + start;
  for (std::int32_t i = 0; i < count; ++i) c[i] = single((wide(a[i]) / wide(b[i])) * wide(volts::kTenth));
}

// The bare loops compute each row's one-sample definition from the module's
// buffers, with the library's pow and fmod, in the same precision scope as
// the kernels (it matters on 32-bit x86 only).
void QYM_CALL bareLoopPow(void* instance, std::int32_t start, std::int32_t count) {
  const MathVoltsModule& m = voltsModuleOf(instance);
  ExtendedPrecisionScope environment;
  for (std::int32_t i = start; i < start + count; ++i) {
    m.outC[i] = single(std::pow(10.0 * wide(m.inA[i]), 10.0 * wide(m.inB[i])) * wide(volts::kTenth));
  }
}

void QYM_CALL bareLoopRoot(void* instance, std::int32_t start, std::int32_t count) {
  const MathVoltsModule& m = voltsModuleOf(instance);
  ExtendedPrecisionScope environment;
  for (std::int32_t i = start; i < start + count; ++i) {
    const float index = volts::fastReciprocal(single(10.0 * wide(m.inB[i])));
    m.outC[i] = single(std::pow(10.0 * wide(m.inA[i]), wide(index)) * wide(volts::kTenth));
  }
}

void QYM_CALL bareLoopFmod(void* instance, std::int32_t start, std::int32_t count) {
  const MathVoltsModule& m = voltsModuleOf(instance);
  ExtendedPrecisionScope environment;
  for (std::int32_t i = start; i < start + count; ++i) m.outC[i] = single(std::fmod(wide(m.inA[i]), wide(m.inB[i])));
}

}  // namespace qym::bench
