// fmod(x, y) of floats widened to double, two lanes at a time with SSE2,
// exactly (so identical to any correct C library's fmod).
//
// The remainder of two floats is itself a float: it is smaller than |y|, and
// a multiple of the smaller unit of the last place of |x| and |y|. With
// n = trunc(|x|/|y|) it is |x| − n·|y|; the division rounded to double gives
// n or n + 1 (never less: rounding cannot cross the integer n below a
// quotient that is at least n), and for n < 2^29 the product n·|y| (29 + 24
// bits) and the difference, a float, are exact. One correction, adding |y|
// back where the difference came out negative, gives the remainder, and the
// sign of x goes on last (a zero remainder is a zero of x's sign, as fmod
// says). Quotients of 2^29 or more are first reduced by the same exact step
// against |y| times a power of two (vector_fmod.cpp). |x| < |y| gives x
// itself; y = 0 and x = ±∞ give the library's NaN for them. A NaN operand
// goes to the library.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

#include "modules/volts/exact_lanes.h"
#include "modules/volts/vector_pow.h"

namespace qym::volts::sse {

namespace fmod_detail {
inline constexpr double kLargestQuotient = 0x1p29;
}

// Two lanes: the float bits in the low two 32-bit lanes, and a bit per lane
// (1, 2) that must come from the library instead. A lane whose quotient
// reaches 2^29 is among the latter: remainderEight reduces those first.
// Out of line: the rare path, called four times a block.
[[gnu::noinline]] inline PowPair remainder(__m128d x, __m128d y) {
  using namespace fmod_detail;
  const __m128d magnitudeMask = exact::splat64(0x7FFFFFFFFFFFFFFFULL);
  const __m128d ax = _mm_and_pd(x, magnitudeMask);
  const __m128d ay = _mm_and_pd(y, magnitudeMask);
  const __m128d sign = _mm_andnot_pd(magnitudeMask, x);
  const __m128d infinity = exact::splat64(0x7FF0000000000000ULL);

  const __m128d quotient = _mm_div_pd(ax, ay);
  const __m128d smaller = _mm_cmplt_pd(ax, ay);                                // the remainder is ±ax
  const __m128d fast = _mm_cmplt_pd(quotient, _mm_set1_pd(kLargestQuotient));  // false for NaN
  // NaN from y = 0 or x = ±∞, each as the library makes it. A NaN operand
  // goes to the library, which decides what it passes on.
  const __m128d operandNaN = _mm_cmpunord_pd(x, y);
  const __m128d byZero = _mm_andnot_pd(operandNaN, _mm_cmpeq_pd(ay, _mm_setzero_pd()));
  const __m128d ofInfinity = _mm_andnot_pd(_mm_or_pd(operandNaN, byZero), _mm_cmpeq_pd(ax, infinity));
  const __m128d notANumber = _mm_or_pd(byZero, ofInfinity);

  const __m128d n = _mm_cvtepi32_pd(_mm_cvttpd_epi32(_mm_and_pd(fast, quotient)));
  const __m128d difference = _mm_sub_pd(ax, _mm_mul_pd(n, ay));
  const __m128d negative = _mm_cmplt_pd(difference, _mm_setzero_pd());
  const __m128d corrected = _mm_add_pd(difference, _mm_and_pd(negative, ay));
  const __m128d remainder = _mm_or_pd(corrected, sign);

  const __m128d chosen = _mm_or_pd(_mm_and_pd(smaller, _mm_or_pd(ax, sign)), _mm_andnot_pd(smaller, remainder));
  const __m128d value = _mm_or_pd(_mm_andnot_pd(notANumber, chosen), _mm_and_pd(notANumber, infinity));
  // ∞ stands in for the NaN lanes until after the narrowing.
  const __m128i bits = narrowExactly(value);
  const auto lanes32 = [](__m128d mask) { return _mm_shuffle_epi32(_mm_castpd_si128(mask), _MM_SHUFFLE(3, 1, 2, 0)); };
  const __m128i nanBits =
      _mm_or_si128(_mm_and_si128(lanes32(byZero), _mm_set1_epi32(static_cast<std::int32_t>(kFmodByZeroBits))),
                   _mm_and_si128(lanes32(ofInfinity), _mm_set1_epi32(static_cast<std::int32_t>(kFmodOfInfinityBits))));
  const int done = _mm_movemask_pd(_mm_andnot_pd(operandNaN, _mm_or_pd(_mm_or_pd(smaller, fast), notANumber)));
  return {_mm_or_si128(_mm_andnot_si128(lanes32(notANumber), bits), nanBits), ~done & 3};
}

// One operand of a run of remainders: a stream of samples, or a static
// operand's one value.
struct RemainderOperand {
  const float* samples;
  bool streaming;
};

// c[i] = single(fmod(x[i], y[i])) for i in [0, n), n a multiple of 8, eight
// samples at a time (vector_fmod.cpp): the one loop that the six mod kernels
// share. Each group of eight is read whole before it is stored, so that c
// may be an input's buffer (a host may process in place). Blocks of
// ordinary operands take a float quotient estimate, the others the exact
// widening and the pairs above; lanes the lanes cannot decide (NaN
// operands) come from the library.
void remainders(RemainderOperand x, RemainderOperand y, float* c, std::int32_t n);

}  // namespace qym::volts::sse

#endif
