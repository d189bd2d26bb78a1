// Four samples at a time with SSE2, for the kernels of the cheap formulas.
// Each helper gives every lane the bits that the one-sample definition gives
// that sample (the sign and payload of a produced NaN aside).
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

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
  const auto half = [](const float* p) { return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); };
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

// (x + y)/2 rounded once, as the average's double cell gives it (see AvgAB).
inline Lanes mean(Lanes x, Lanes y) {
  const Lanes half = broadcast(kHalf);
  const Lanes halves = _mm_add_ps(_mm_mul_ps(x, half), _mm_mul_ps(y, half));
  const Lanes sum = _mm_add_ps(x, y);
  // ±∞ or NaN: only then is sum·0 not 0 (and a NaN sum has NaN halves too).
  const Lanes overflowed = _mm_cmpneq_ps(_mm_mul_ps(sum, _mm_setzero_ps()), _mm_setzero_ps());
  return _mm_or_ps(_mm_and_ps(overflowed, halves), _mm_andnot_ps(overflowed, _mm_mul_ps(sum, half)));
}

// `copied`, bit for bit, where it equals `other`; +0 elsewhere. The compare
// overwrites `other`, which is not needed afterwards, rather than `copied`.
inline Lanes copyIfEqual(Lanes other, Lanes copied) { return _mm_and_ps(_mm_cmpeq_ps(other, copied), copied); }

}  // namespace qym::volts::sse

#endif
