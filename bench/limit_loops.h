// The limits (a copy and an auto-vectorised float a + b) and the reference
// loops of the Volts benchmarks, as process functions on the benchmark's
// MathVoltsModule.
#pragma once

#include <cstdint>

#include "frame/abi.h"

namespace qym::bench {

void QYM_CALL copyLimit(void* instance, std::int32_t start, std::int32_t count);
void QYM_CALL sumLimit(void* instance, std::int32_t start, std::int32_t count);
// The streaming quotient by a true division: single((A / B)·tenth).
void QYM_CALL trueDivisionLoop(void* instance, std::int32_t start, std::int32_t count);
// Bare loops over the library's pow and fmod, computing the one-sample
// definitions of a^b->c, a^1/b->c and a mod b->c on the module's buffers: the
// baselines of the pow, root and mod kernels.
void QYM_CALL bareLoopPow(void* instance, std::int32_t start, std::int32_t count);
void QYM_CALL bareLoopRoot(void* instance, std::int32_t start, std::int32_t count);
void QYM_CALL bareLoopFmod(void* instance, std::int32_t start, std::int32_t count);

}  // namespace qym::bench
