// The limits (a copy and an auto-vectorised float a + b) and the reference
// loops of the Volts benchmarks, as process functions on the benchmark's
// MathVoltsModule.
#pragma once

#include <cstdint>
#include <vector>

#include "frame/abi.h"

namespace qym::bench {

// The arguments the pow and fmod kernels pass to the library, per sample:
// 10·A, 10·B and 1/(10·B) of the benchmark's inputs.
extern std::vector<double> powBase, powExponent, rootExponent;

void QYM_CALL copyLimit(void* instance, std::int32_t start, std::int32_t count);
void QYM_CALL sumLimit(void* instance, std::int32_t start, std::int32_t count);
// The streaming quotient by a true division: single((A / B)·tenth).
void QYM_CALL trueDivisionLoop(void* instance, std::int32_t start, std::int32_t count);
// Bare loops over the library calls of the pow, root and mod kernels.
void QYM_CALL bareLoopPow(void* instance, std::int32_t start, std::int32_t count);
void QYM_CALL bareLoopRoot(void* instance, std::int32_t start, std::int32_t count);
void QYM_CALL bareLoopFmod(void* instance, std::int32_t start, std::int32_t count);

}  // namespace qym::bench
