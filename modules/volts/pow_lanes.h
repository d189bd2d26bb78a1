// pow(x, y)·tenth rounded to float, eight lanes at a time with SSE2 (its
// common way in AVX2's lanes where the processor has them), giving the bits
// of single(pow(x, y)·tenth) with the C library's pow, or saying that a lane
// must be computed by the library: the pow and root kernels' lanes.
//
// x is a float or ten times one, y any double. How the lanes reach the
// library's bits is told in pow_lane_steps.h; the regular way is in
// pow_lanes.cpp, the special operands in pow_edge_operands.cpp.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include "modules/volts/lanes_exact_conversion.h"
#include "modules/volts/library_fallbacks.h"
#include "modules/volts/static_operands.h"

namespace qym::volts::sse {

// Two groups of four lanes (bases x, exponents y) into `out`; returns a bit
// per lane (4·group + lane) that must come from the library. Out of line:
// the one copy of the lanes' code that the twelve pow and root kernels share.
int powTimesTenthEight(const WidePair (&x)[2], const WidePair (&y)[2], __m128 (&out)[2]);

// A static base and what the lanes need of it, found once per run: its
// log2 |x| as the regular way forms it, so that each sample pays only for
// the exponent's product and the exp2.
struct StaticBase {
  WidePair x;         // the base, in every lane
  __m128i high, low;  // the high and low dwords of |x|, as the tests read them
  __m128i negative;   // all-ones where x < 0 (the sign rules come after)
  __m128d log;        // log2 |x|, in both lanes, where regular
  bool regular;       // x finite and nonzero
};
StaticBase staticBase(double x);

// powTimesTenthEight with every base `base`: the same bits.
int powTimesTenthEightOfStaticBase(const StaticBase& base, const WidePair (&y)[2], __m128 (&out)[2]);

// One lane of the regular way, for calls too short for a group of eight to
// pay: single(pow(x, y)·tenth) into `out` where x > 0 finite, |y| < 2^20
// and the result is clear of a rounding boundary; false for every other
// lane, which the library must compute.
bool powTimesTenthOne(double x, double y, float& out);

inline WidePair timesTen(const WidePair& x) {
  const __m128d ten = _mm_set1_pd(10.0);
  return {_mm_mul_pd(x.low, ten), _mm_mul_pd(x.high, ten)};
}

inline WidePair widenStatic(float x) { return {_mm_set1_pd(wide(x)), _mm_set1_pd(wide(x))}; }

// Stores G groups of four lanes at c, the undecided ones patched first:
// C's buffer may be an input's (a host may process in place), so nothing is
// stored before every input sample of the group has been read.
template <int G, class Definition>
[[gnu::always_inline]] inline void storeDecided(float* c, const __m128 (&out)[G], int undecided,
                                                Definition definition) {
  if (undecided != 0) [[unlikely]] {
    alignas(16) float patched[4 * G];
    for (int q = 0; q < G; ++q) _mm_store_ps(patched + 4 * q, out[q]);
    patchUndecided(patched, undecided, definition);
    for (int q = 0; q < G; ++q) _mm_storeu_ps(c + 4 * q, _mm_load_ps(patched + 4 * q));
    return;
  }
  for (int q = 0; q < G; ++q) _mm_storeu_ps(c + 4 * q, out[q]);
}

}  // namespace qym::volts::sse

#endif
