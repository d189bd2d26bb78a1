// Four samples at a time with SSE2, for the kernels of the cheap formulas.
// Each helper gives every lane the bits that the one-sample definition gives
// that sample (the sign and payload of a produced NaN aside).
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

#include "modules/volts/static_operands.h"

namespace qym::volts::sse {

using Lanes = __m128;

inline Lanes load(const float* samples) { return _mm_loadu_ps(samples); }
inline void store(float* samples, Lanes value) { _mm_storeu_ps(samples, value); }
inline Lanes broadcast(float x) { return _mm_set1_ps(x); }

// Four samples widened to double precision, two per register, for the cells
// that compute in double: `widen` is exact, `store` makes the one rounding.
struct Wide4 {
  __m128d low, high;
};

inline Wide4 widen(double x) { return {_mm_set1_pd(x), _mm_set1_pd(x)}; }
inline Wide4 widen(Lanes x) { return {_mm_cvtps_pd(x), _mm_cvtps_pd(_mm_movehl_ps(x, x))}; }
// Straight from a buffer: a 64-bit load and one conversion per half, no shuffle.
inline Wide4 widen(const float* samples) {
  const auto half = [](const float* p) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  };
  return {_mm_cvtps_pd(half(samples)), _mm_cvtps_pd(half(samples + 2))};
}
// The one rounding of a double-precision cell, at the store: each half is
// narrowed and stored on its own (two 64-bit stores cost less here than the
// shuffle that would join them).
inline void store(float* samples, const Wide4& x) {
  _mm_storel_pi(reinterpret_cast<__m64*>(samples), _mm_cvtpd_ps(x.low));
  _mm_storel_pi(reinterpret_cast<__m64*>(samples + 2), _mm_cvtpd_ps(x.high));
}

inline Wide4 operator+(const Wide4& x, const Wide4& y) {
  return {_mm_add_pd(x.low, y.low), _mm_add_pd(x.high, y.high)};
}
inline Wide4 operator*(const Wide4& x, const Wide4& y) {
  return {_mm_mul_pd(x.low, y.low), _mm_mul_pd(x.high, y.high)};
}

// A static input's operands, in all four lanes, once per call; the pow and
// fmod cells also read the scalar operands.
struct StaticLanes {
  explicit StaticLanes(const StaticOperands& operands)
      : value(broadcast(operands.value)),
        ten(broadcast(operands.ten)),
        tenth(broadcast(operands.tenth)),
        tenthOver(broadcast(operands.tenthOver)),
        operands(operands) {}
  Lanes value, ten, tenth, tenthOver;
  StaticOperands operands;
};

// The lanes of a float as its bit pattern, and back.
inline __m128i bitsOf(Lanes x) { return _mm_castps_si128(x); }
inline Lanes fromBits(__m128i x) { return _mm_castsi128_ps(x); }
inline __m128i splat(std::uint32_t bits) { return _mm_set1_epi32(static_cast<std::int32_t>(bits)); }

// The lanes of `mean` whose sum is ±∞ or NaN (`special`): s itself where an
// operand is infinite or NaN, else the overflowed sum's halves added. The
// other lanes keep `mean`; their operands are masked out of the halving, so
// that no subnormal of theirs is multiplied.
inline Lanes meanWhereTheSumIsNotFinite(Lanes x, Lanes y, Lanes sum, Lanes special, Lanes mean) {
  const Lanes infinity = fromBits(splat(0x7F800000U));
  const Lanes magnitudeMask = fromBits(splat(0x7FFFFFFFU));
  const Lanes finite = _mm_and_ps(_mm_cmplt_ps(_mm_and_ps(x, magnitudeMask), infinity),
                                  _mm_cmplt_ps(_mm_and_ps(y, magnitudeMask), infinity));
  const Lanes overflowed = _mm_and_ps(special, finite);
  const Lanes half = broadcast(kHalf);
  const Lanes halves =
      _mm_add_ps(_mm_mul_ps(_mm_and_ps(x, overflowed), half), _mm_mul_ps(_mm_and_ps(y, overflowed), half));
  const Lanes value = _mm_or_ps(_mm_and_ps(overflowed, halves), _mm_andnot_ps(overflowed, sum));
  return _mm_or_ps(_mm_and_ps(special, value), _mm_andnot_ps(special, mean));
}

// (x + y)/2 rounded once, as the average's double cell gives it (see AvgAB),
// for any x and y, with no multiplication that could make a subnormal. s is
// the float sum.
//  - Where |s| >= 2^-125 (the large lanes) s·half is exact and normal.
//  - Below that s is exact, |s| = m·2^-149 with m < 2^24, and the answer is
//    m/2 rounded to an integer with ties to even, in units of 2^-149 (a
//    subnormal or 2^-126, whose bits are that integer). The addition
//    |s| + 2^-125 lands in [2^-125, 2^-124], where a unit in the last place
//    is 2^-148, so it rounds m/2 exactly so; its bits less those of 2^-125
//    are the answer's magnitude. Additions take and make subnormals at full
//    speed; a multiplication that makes one from normal operands does not on
//    many processors, and none is left here.
//  - Where s is ±∞ or NaN it is the answer for an infinite or NaN operand,
//    but two finite operands whose sum overflowed need x·half + y·half
//    (each halving exact). Those lanes take a branch of their own.
inline Lanes mean(Lanes x, Lanes y) {
  const Lanes sum = _mm_add_ps(x, y);
  const __m128i magnitude = _mm_and_si128(bitsOf(sum), splat(0x7FFFFFFFU));
  const __m128i sign = _mm_xor_si128(bitsOf(sum), magnitude);
  const __m128i large = _mm_cmpgt_epi32(magnitude, splat(0x00FFFFFFU));
  const Lanes halfLarge = _mm_mul_ps(_mm_and_ps(sum, fromBits(large)), broadcast(kHalf));
  const Lanes rounder = fromBits(splat(0x01000000U));  // 2^-125
  const __m128i halfSmall =
      _mm_or_si128(_mm_sub_epi32(bitsOf(_mm_add_ps(fromBits(magnitude), rounder)), bitsOf(rounder)), sign);
  const Lanes mean = _mm_or_ps(halfLarge, fromBits(_mm_andnot_si128(large, halfSmall)));
  const __m128i special = _mm_cmpgt_epi32(magnitude, splat(0x7F7FFFFFU));
  if (_mm_movemask_epi8(special) != 0) [[unlikely]]
    return meanWhereTheSumIsNotFinite(x, y, sum, fromBits(special), mean);
  return mean;
}

// All-ones in the lanes of a float sum s that s·half does not halve exactly
// and without a subnormal: 0 < |s| < 2^-125, ±∞ and NaN. |s| + 0x7FFFFFFF,
// as integers, maps 1 up to 2^-125 (less one unit) to the bottom of the
// signed range, the larger magnitudes above them, and 0 to the top.
[[gnu::always_inline]] inline __m128i meanNeedsCare(Lanes sum) {
  const __m128i magnitude = _mm_and_si128(bitsOf(sum), splat(0x7FFFFFFFU));
  const __m128i small = _mm_cmplt_epi32(_mm_add_epi32(magnitude, splat(0x7FFFFFFFU)), splat(0x80FFFFFFU));
  return _mm_or_si128(small, _mm_cmpgt_epi32(magnitude, splat(0x7F7FFFFFU)));
}

// Sixteen samples of the mean the short way, s·half, into c. Checked: false,
// with nothing written, where a lane of the four sums needs `mean`; one test
// for sixteen lanes keeps its cost low beside the cell's. Unchecked: for
// operands known to need no care.
template <bool kChecked>
[[gnu::always_inline]] inline bool storeQuickMean(float* c, Lanes sum0, Lanes sum1, Lanes sum2, Lanes sum3) {
  if constexpr (kChecked) {
    const __m128i care = _mm_or_si128(_mm_or_si128(meanNeedsCare(sum0), meanNeedsCare(sum1)),
                                      _mm_or_si128(meanNeedsCare(sum2), meanNeedsCare(sum3)));
    if (_mm_movemask_epi8(care) != 0) [[unlikely]]
      return false;
  }
  store(c, _mm_mul_ps(sum0, broadcast(kHalf)));
  store(c + 4, _mm_mul_ps(sum1, broadcast(kHalf)));
  store(c + 8, _mm_mul_ps(sum2, broadcast(kHalf)));
  store(c + 12, _mm_mul_ps(sum3, broadcast(kHalf)));
  return true;
}

// `copied`, bit for bit, where it equals `other`; +0 elsewhere. The compare
// overwrites `other`, which is not needed afterwards, rather than `copied`.
inline Lanes copyIfEqual(Lanes other, Lanes copied) { return _mm_and_ps(_mm_cmpeq_ps(other, copied), copied); }

}  // namespace qym::volts::sse

#endif
