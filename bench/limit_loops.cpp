// The limits and references the kernels are measured against, compiled with
// auto-vectorisation (-O3, see CMakeLists.txt). Each is a process function on
// the benchmark's MathVoltsModule, so that it is called exactly like a kernel.
#include "bench/limit_loops.h"

#include <cmath>
#include <cstring>

#include "modules/volts/math_volts_module.h"
#include "modules/volts/static_operands.h"

namespace qym::bench {
namespace {

using volts::single;
using volts::wide;

}  // namespace

std::vector<double> powBase, powExponent, rootExponent;

namespace {
std::size_t at(std::int32_t start, std::int32_t i) { return static_cast<std::size_t>(start + i); }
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

void QYM_CALL bareLoopPow(void* instance, std::int32_t start, std::int32_t count) {
  float* c = voltsModuleOf(instance).outC + start;
  for (std::int32_t i = 0; i < count; ++i) c[i] = single(std::pow(powBase[at(start, i)], powExponent[at(start, i)]));
}

void QYM_CALL bareLoopRoot(void* instance, std::int32_t start, std::int32_t count) {
  float* c = voltsModuleOf(instance).outC + start;
  for (std::int32_t i = 0; i < count; ++i) c[i] = single(std::pow(powBase[at(start, i)], rootExponent[at(start, i)]));
}

void QYM_CALL bareLoopFmod(void* instance, std::int32_t start, std::int32_t count) {
  const MathVoltsModule& m = voltsModuleOf(instance);
  for (std::int32_t i = 0; i < count; ++i) m.outC[start + i] = single(std::fmod(wide(m.inA[start + i]), wide(m.inB[start + i])));
}

}  // namespace qym::bench
