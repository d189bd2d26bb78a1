#include "modules/volts/fmod_exact.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "modules/volts/lanes_exact_conversion.h"
#include "modules/volts/library_fallbacks.h"
#include "modules/volts/static_operands.h"

namespace qym::volts::sse {
namespace {

// Steps: the first takes s up to 27 (r = mx may be as large as 2^24 and my
// as small as 1; the product with the reciprocal, of relative error below
// 2^-51, then stays below 2^51 and under half a unit off), the later ones
// 29 (|r| ≤ my/2·(1 + 2^-22), so q·my stays below 2^53 and exact).
inline constexpr double kRoundingShift = 0x1.8p52;     // adding and subtracting it rounds |v| < 2^51
inline constexpr double kPowerBias = 0x1p52 + 1023.0;  // s + this: 2^s's exponent field in the low bits

// The integer side of four lanes.
struct Significands {
  __m128i mx, my, k, ey;  // k = ex − ey ≥ 0; 0 mod 1 where the lane is not exact work
  __m128i smaller;        // |x| < |y|: x itself
  __m128i notANumber;     // the library's NaN bits where y = 0 or x = ±∞, else 0
  int library;            // a bit per lane with a NaN operand
};

inline Significands significands(__m128 x, __m128 y) {
  using exact::splat32;
  const __m128i zero = _mm_setzero_si128();
  const __m128i infinity = splat32(0x7F800000U);
  const __m128i ax = _mm_and_si128(_mm_castps_si128(x), splat32(0x7FFFFFFFU));
  const __m128i ay = _mm_and_si128(_mm_castps_si128(y), splat32(0x7FFFFFFFU));
  const __m128i nan = _mm_or_si128(_mm_cmpgt_epi32(ax, infinity), _mm_cmpgt_epi32(ay, infinity));
  const __m128i byZero = _mm_andnot_si128(nan, _mm_cmpeq_epi32(ay, zero));
  const __m128i decidedElsewhere = _mm_or_si128(nan, byZero);
  const __m128i ofInfinity = _mm_andnot_si128(decidedElsewhere, _mm_cmpeq_epi32(ax, infinity));
  const __m128i smaller = _mm_andnot_si128(decidedElsewhere, _mm_cmplt_epi32(ax, ay));
  const __m128i general = _mm_cmpeq_epi32(_mm_or_si128(_mm_or_si128(decidedElsewhere, ofInfinity), smaller), zero);
  const __m128i gx = _mm_and_si128(general, ax);
  const __m128i gy = _mm_or_si128(_mm_and_si128(general, ay), _mm_andnot_si128(general, splat32(1)));
  const auto split = [&](__m128i m, __m128i& significand) {
    const __m128i field = _mm_srli_epi32(m, 23);
    const __m128i subnormal = _mm_cmpeq_epi32(field, zero);
    significand =
        _mm_or_si128(_mm_and_si128(m, splat32(0x007FFFFFU)), _mm_andnot_si128(subnormal, splat32(0x00800000U)));
    return _mm_sub_epi32(field, subnormal);
  };
  Significands s;
  const __m128i ex = split(gx, s.mx);
  s.ey = split(gy, s.my);
  s.k = _mm_sub_epi32(ex, s.ey);
  s.smaller = smaller;
  s.notANumber = _mm_or_si128(_mm_and_si128(byZero, splat32(kFmodByZeroBits)),
                              _mm_and_si128(ofInfinity, splat32(kFmodOfInfinityBits)));
  s.library = _mm_movemask_ps(_mm_castsi128_ps(nan));
  return s;
}

// The float of R·2^(ey−150), R the remainder (below 2^24), for four lanes.
inline __m128i scaledRemainder(__m128i remainder, __m128i ey) {
  using exact::splat32;
  const __m128 value = _mm_cvtepi32_ps(remainder);
  const __m128i normal = _mm_add_epi32(_mm_castps_si128(value), _mm_slli_epi32(_mm_sub_epi32(ey, splat32(150)), 23));
  // Below the normal range, also where the field wrapped below 0; there
  // R ≥ 1 and R·2^(ey−1) < 2^23, so ey − 1 < 23 and 2^(ey−1) is a float.
  const __m128i below = _mm_cmplt_epi32(normal, splat32(0x00800000U));
  const __m128i shift = _mm_and_si128(below, _mm_sub_epi32(ey, splat32(1)));
  const __m128 power = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(shift, splat32(127)), 23));
  const __m128i pattern = _mm_cvttps_epi32(_mm_mul_ps(value, power));
  const __m128i zero = _mm_cmpeq_epi32(remainder, _mm_setzero_si128());
  return _mm_andnot_si128(zero, _mm_or_si128(_mm_and_si128(below, pattern), _mm_andnot_si128(below, normal)));
}

}  // namespace

void exactRemainderEight(const float* xv, const float* yv, float* out) {
  using exact::splat32;
  const __m128 x[2] = {_mm_loadu_ps(xv), _mm_loadu_ps(xv + 4)};
  const __m128 y[2] = {_mm_loadu_ps(yv), _mm_loadu_ps(yv + 4)};
  const Significands s[2] = {significands(x[0], y[0]), significands(x[1], y[1])};
  if (_mm_movemask_epi8(_mm_and_si128(s[0].smaller, s[1].smaller)) == 0xFFFF) {
    _mm_storeu_ps(out, x[0]);
    _mm_storeu_ps(out + 4, x[1]);
    return;
  }
  // Pairs 2g and 2g + 1 hold group g's low and high lanes.
  __m128d r[4], divisor[4], reciprocal[4], left[4];
  const auto high = [](__m128i v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)); };
#pragma GCC unroll 1
  for (int p = 0; p < 4; ++p) {
    const Significands& g = s[p / 2];
    const auto lanes = [&](__m128i v) { return _mm_cvtepi32_pd(p % 2 == 0 ? v : high(v)); };
    r[p] = lanes(g.mx);
    divisor[p] = lanes(g.my);
    left[p] = lanes(g.k);
    reciprocal[p] = _mm_div_pd(_mm_set1_pd(1.0), divisor[p]);
  }
  const __m128d rounding = _mm_set1_pd(kRoundingShift);
  __m128d limit = _mm_set1_pd(27.0);
  int more = 0;
  do {
    more = 0;
#pragma GCC unroll 1
    for (int p = 0; p < 4; ++p) {
      const __m128d step = _mm_min_pd(left[p], limit);
      left[p] = _mm_sub_pd(left[p], step);
      const __m128d power =
          _mm_castsi128_pd(_mm_slli_epi64(_mm_castpd_si128(_mm_add_pd(step, _mm_set1_pd(kPowerBias))), 52));
      const __m128d t = _mm_mul_pd(r[p], power);
      const __m128d q = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(t, reciprocal[p]), rounding), rounding);
      r[p] = _mm_sub_pd(t, _mm_mul_pd(q, divisor[p]));
      more |= _mm_movemask_pd(_mm_cmpgt_pd(left[p], _mm_setzero_pd()));
    }
    limit = _mm_set1_pd(29.0);
  } while (more != 0);
  int library = 0;
#pragma GCC unroll 1
  for (int g = 0; g < 2; ++g) {
    __m128i whole[2];
    for (int h = 0; h < 2; ++h) {
      const __m128d v = r[2 * g + h];
      whole[h] = _mm_cvttpd_epi32(_mm_add_pd(v, _mm_and_pd(_mm_cmplt_pd(v, _mm_setzero_pd()), divisor[2 * g + h])));
    }
    const __m128i bits = _mm_castps_si128(x[g]);
    const __m128i magnitude = _mm_or_si128(scaledRemainder(_mm_unpacklo_epi64(whole[0], whole[1]), s[g].ey),
                                           _mm_and_si128(s[g].smaller, bits));
    // The sign of x goes on every lane but the NaN ones (whose magnitude is 0).
    const __m128i keepSign = _mm_cmpeq_epi32(s[g].notANumber, _mm_setzero_si128());
    const __m128i sign = _mm_and_si128(keepSign, _mm_and_si128(bits, splat32(0x80000000U)));
    _mm_storeu_ps(out + 4 * g, _mm_castsi128_ps(_mm_or_si128(_mm_or_si128(magnitude, sign), s[g].notANumber)));
    library |= s[g].library << (4 * g);
  }
  if (library != 0) [[unlikely]] {
    alignas(16) float xl[8], yl[8];
    for (int g = 0; g < 2; ++g) {
      _mm_store_ps(xl + 4 * g, x[g]);
      _mm_store_ps(yl + 4 * g, y[g]);
    }
    libraryRemainders(xl, yl, out, library);
  }
}

}  // namespace qym::volts::sse

namespace qym::volts {

void libraryRemainders(const float* x, const float* y, float* out, int lanes) {
  sse::patchUndecided(out, lanes, [&](int lane) { return single(std::fmod(wide(x[lane]), wide(y[lane]))); });
}

void exactRemainderLastEight(const float* x, const float* y, float* c) {
  alignas(32) float xv[16], yv[16], result[16];
  std::fill_n(std::copy_n(x, 8, xv), 8, 0.0F);
  std::fill_n(std::copy_n(y, 8, yv), 8, 1.0F);
  exactRemainderSixteen(xv, yv, result);
  std::copy_n(result, 8, c);
}

}  // namespace qym::volts

#endif
