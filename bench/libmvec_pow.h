// The libmvec baseline of the pow kernels (x86-64 Linux builds only).
#pragma once

#include <cstdint>

#include "frame/abi.h"

namespace qym::bench {

// single(pow(10A, 10B)·tenth) by glibc's four-lane AVX2 pow. Only where the
// processor has AVX2 and FMA.
void QYM_CALL libmvecPowLoop(void* instance, std::int32_t start, std::int32_t count);

}  // namespace qym::bench
