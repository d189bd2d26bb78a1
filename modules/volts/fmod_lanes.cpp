#include "modules/volts/fmod_lanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <algorithm>

#include "modules/volts/fmod_exact.h"
#include "modules/volts/lanes_exact_conversion.h"

namespace qym::volts::sse {
namespace {

// The common block: every divisor and every nonzero dividend in [2^-60, 2^61)
// and every quotient below 2^23. Then the float division rounds |x|/|y| to
// q, and n = trunc(q) is trunc(|x|/|y|) or one more (rounding is monotonic
// and the integers below 2^24 are floats), the product n·|y| (23 + 24 bits)
// and |x| − n·|y| are exact in double, and one correction (|y| added back
// where that came out negative) gives the remainder; no operation meets a
// subnormal or an infinity, the remainder being a multiple of 2^-83 or 0.
// A zero dividend gives 0 and then its own sign. Returns false where a lane
// is outside that, and the block is then worked out the exact way whole
// (fmod_exact.h).
inline constexpr float kQuickQuotients = 0x1p23F;
inline constexpr std::uint32_t kQuickLowest = (127U - 60U) << 23;  // 2^-60
inline constexpr std::uint32_t kQuickBeyond = (127U + 61U) << 23;  // 2^61

inline __m128i inQuickRange(__m128i magnitude) {
  using exact::splat32;
  return _mm_and_si128(_mm_cmpgt_epi32(magnitude, splat32(kQuickLowest - 1)),
                       _mm_cmplt_epi32(magnitude, splat32(kQuickBeyond)));
}

// |x| mod |y| of four lanes of magnitudes in the common range, into
// `remainder`; false where a quotient reaches 2^23.
inline bool quickMagnitudes(__m128 ax, __m128 ay, __m128& remainder) {
  const __m128 quotient = _mm_div_ps(ax, ay);
  if (_mm_movemask_ps(_mm_cmplt_ps(quotient, _mm_set1_ps(kQuickQuotients))) != 15) return false;
  const __m128i n = _mm_cvttps_epi32(quotient);
  const auto exactRemainder = [](__m128d dividend, __m128d divisor, __m128d times) {
    const __m128d difference = _mm_sub_pd(dividend, _mm_mul_pd(times, divisor));
    return _mm_add_pd(difference, _mm_and_pd(_mm_cmplt_pd(difference, _mm_setzero_pd()), divisor));
  };
  const __m128 low = _mm_cvtpd_ps(exactRemainder(_mm_cvtps_pd(ax), _mm_cvtps_pd(ay), _mm_cvtepi32_pd(n)));
  const __m128 high =
      _mm_cvtpd_ps(exactRemainder(_mm_cvtps_pd(_mm_movehl_ps(ax, ax)), _mm_cvtps_pd(_mm_movehl_ps(ay, ay)),
                                  _mm_cvtepi32_pd(_mm_shuffle_epi32(n, _MM_SHUFFLE(1, 0, 3, 2)))));
  remainder = _mm_movelh_ps(low, high);
  return true;
}

// One group of four lanes; the two groups of a block go one after the
// other, so that a group's values stay in registers (eight of them on
// 32-bit x86).
inline bool quickRemainderFour(__m128 x, __m128 y, __m128& out) {
  using exact::splat32;
  const __m128 magnitudeMask = _mm_castsi128_ps(splat32(0x7FFFFFFFU));
  const __m128 ax = _mm_and_ps(x, magnitudeMask);
  const __m128 ay = _mm_and_ps(y, magnitudeMask);
  const __m128i mx = _mm_castps_si128(ax);
  const __m128i dividend = _mm_or_si128(inQuickRange(mx), _mm_cmpeq_epi32(mx, _mm_setzero_si128()));
  if (_mm_movemask_epi8(_mm_and_si128(dividend, inQuickRange(_mm_castps_si128(ay)))) != 0xFFFF) return false;
  __m128 remainder;
  if (!quickMagnitudes(ax, ay, remainder)) return false;
  out = _mm_or_ps(remainder, _mm_andnot_ps(magnitudeMask, x));
  return true;
}

}  // namespace

void remainders(RemainderOperand x, RemainderOperand y, float* c, std::int32_t n) {
  // A static operand's lanes, for the exact path, which reads its operands
  // from memory; filled up front, so that these stores are long done when
  // the wide loads of the AVX2 form read them.
  float staticX[16], staticY[16];
  std::fill_n(staticX, 16, *x.samples);
  std::fill_n(staticY, 16, *y.samples);
  const auto lanes = [](RemainderOperand operand, std::int32_t i, int half) {
    return operand.streaming ? _mm_loadu_ps(operand.samples + i + 4 * half) : _mm_set1_ps(*operand.samples);
  };
  for (std::int32_t i = 0; i < n; i += 8) {
    const __m128 xs[2] = {lanes(x, i, 0), lanes(x, i, 1)};
    const __m128 ys[2] = {lanes(y, i, 0), lanes(y, i, 1)};
    __m128 out[2];
    if (quickRemainderFour(xs[0], ys[0], out[0]) && quickRemainderFour(xs[1], ys[1], out[1])) [[likely]] {
      _mm_storeu_ps(c + i, out[0]);
      _mm_storeu_ps(c + i + 4, out[1]);
      continue;
    }
    // This block and the next go the exact way together (the next is likely
    // of the same signal), straight from the buffers: copies just stored
    // would stall the wider loads of the AVX2 form.
    const float* xp = x.streaming ? x.samples + i : staticX;
    const float* yp = y.streaming ? y.samples + i : staticY;
    if (i + 16 <= n) {
      volts::exactRemainderSixteen(xp, yp, c + i);
      i += 8;
    } else {
      volts::exactRemainderLastEight(xp, yp, c + i);
    }
  }
}

}  // namespace qym::volts::sse

#endif
