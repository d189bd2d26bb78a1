#include "modules/volts/vector_fmod.h"

#if defined(__SSE2__)

namespace qym::volts::sse {
namespace {

// The common block: every divisor and every nonzero dividend in [2^-60, 2^61)
// and every quotient below 2^23. Then the float division rounds |x|/|y| to
// q, and n = trunc(q) is trunc(|x|/|y|) or one more (rounding is monotonic
// and the integers below 2^24 are floats), the product n·|y| (23 + 24 bits)
// and |x| − n·|y| are exact in double, and one correction (|y| added back
// where that came out negative) gives the remainder; no operation meets a
// subnormal or an infinity, the remainder being a multiple of 2^-83 or 0.
// A zero dividend gives 0 and then its own sign. Returns false, having
// stored nothing, where a lane is outside that.
inline constexpr float kQuickQuotients = 0x1p23F;
inline constexpr std::uint32_t kQuickLowest = (127U - 60U) << 23;   // 2^-60
inline constexpr std::uint32_t kQuickBeyond = (127U + 61U) << 23;   // 2^61

inline __m128i inQuickRange(__m128i magnitude) {
  using exact::splat32;
  return _mm_and_si128(_mm_cmpgt_epi32(magnitude, splat32(kQuickLowest - 1)),
                       _mm_cmplt_epi32(magnitude, splat32(kQuickBeyond)));
}

inline bool quickRemainderEight(const __m128 (&x)[2], const __m128 (&y)[2], __m128 (&out)[2]) {
  using exact::splat32;
  const __m128 magnitudeMask = _mm_castsi128_ps(splat32(0x7FFFFFFFU));
  __m128 ax[2], ay[2];
  __m128i ordinary = splat32(0xFFFFFFFFU);
  for (int q = 0; q < 2; ++q) {
    ax[q] = _mm_and_ps(x[q], magnitudeMask);
    ay[q] = _mm_and_ps(y[q], magnitudeMask);
    const __m128i mx = _mm_castps_si128(ax[q]);
    const __m128i dividend = _mm_or_si128(inQuickRange(mx), _mm_cmpeq_epi32(mx, _mm_setzero_si128()));
    ordinary = _mm_and_si128(ordinary, _mm_and_si128(dividend, inQuickRange(_mm_castps_si128(ay[q]))));
  }
  if (_mm_movemask_epi8(ordinary) != 0xFFFF) return false;
  const __m128 quotient[2] = {_mm_div_ps(ax[0], ay[0]), _mm_div_ps(ax[1], ay[1])};
  const __m128 bound = _mm_set1_ps(kQuickQuotients);
  if (_mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(quotient[0], bound), _mm_cmplt_ps(quotient[1], bound))) != 15) {
    return false;
  }
  for (int q = 0; q < 2; ++q) {
    const __m128i n = _mm_cvttps_epi32(quotient[q]);
    const __m128d nLow = _mm_cvtepi32_pd(n);
    const __m128d nHigh = _mm_cvtepi32_pd(_mm_shuffle_epi32(n, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128d xLow = _mm_cvtps_pd(ax[q]), xHigh = _mm_cvtps_pd(_mm_movehl_ps(ax[q], ax[q]));
    const __m128d yLow = _mm_cvtps_pd(ay[q]), yHigh = _mm_cvtps_pd(_mm_movehl_ps(ay[q], ay[q]));
    const auto exactRemainder = [](__m128d dividend, __m128d divisor, __m128d times) {
      const __m128d difference = _mm_sub_pd(dividend, _mm_mul_pd(times, divisor));
      return _mm_add_pd(difference, _mm_and_pd(_mm_cmplt_pd(difference, _mm_setzero_pd()), divisor));
    };
    const __m128 low = _mm_cvtpd_ps(exactRemainder(xLow, yLow, nLow));
    const __m128 high = _mm_cvtpd_ps(exactRemainder(xHigh, yHigh, nHigh));
    out[q] = _mm_or_ps(_mm_movelh_ps(low, high), _mm_andnot_ps(magnitudeMask, x[q]));
  }
  return true;
}

}  // namespace

int remainderEight(const __m128 (&x)[2], const __m128 (&y)[2], __m128 (&out)[2]) {
  if (quickRemainderEight(x, y, out)) [[likely]] return 0;
  int undecided = 0;
  for (int q = 0; q < 2; ++q) {
    const WidePair wx = widenExactly(x[q]);
    const WidePair wy = widenExactly(y[q]);
    const PowPair low = remainder(wx.low, wy.low);
    const PowPair high = remainder(wx.high, wy.high);
    out[q] = joinNarrowed(low.bits, high.bits);
    undecided |= (low.undecided | (high.undecided << 2)) << (4 * q);
  }
  return undecided;
}

}  // namespace qym::volts::sse

#endif
