// The regular way of the pow lanes (pow_lanes.h, regularTimesTenth and
// clearOfBoundaries) in AVX2's 256-bit lanes, four doubles to an operation
// instead of two: the same operations in the same order on every lane (no
// fused products), so the same values to the last bit, and the same error
// bounds and margins.
#pragma once

#if defined(__SSE2__)
#include "modules/volts/avx2_support.h"
#include "modules/volts/lanes_exact_conversion.h"

namespace qym::volts::avx2 {

// For two groups of four regular lanes (x > 0 finite, its sign ignored, and
// |y| < 2^20): v = pow(|x|, y)·tenth as the SSE2 steps form it, and a bit
// per lane (4·group + lane) that is clear of the float's rounding
// boundaries in the normal range. Only where kAvailable.
int regularTimesTenthEight(const sse::WidePair (&x)[2], const sse::WidePair (&y)[2], sse::WidePair (&v)[2]);

// The same from log2 |x| found already (in both lanes of `log`, as the
// regular way forms it): a static base's, for every lane.
int expTimesTenthEight(__m128d log, const sse::WidePair (&y)[2], sse::WidePair (&v)[2]);

}  // namespace qym::volts::avx2

#endif
