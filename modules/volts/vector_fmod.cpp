#include "modules/volts/vector_fmod.h"

#include <cmath>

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
// A zero dividend gives 0 and then its own sign. Returns false where a lane
// is outside that, and the block is then worked out the exact way whole.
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

// The blocks of a decaying signal, whose operands lie below the common
// range, subnormals among them. Besides the common lanes, two more kinds
// take the same steps:
//  - |x| < |y| (y not a NaN): the remainder is x itself, with no arithmetic
//    (the lane computes 0 mod 1 instead);
//  - |x| and |y| both below 2^-60, y nonzero: fmod(x·2^90, y·2^90) is
//    fmod(x, y)·2^90 exactly, and the scaled operands lie in [2^-59, 2^30).
//    They are made with integer steps: a normal float's exponent field goes
//    up by 90; a subnormal's pattern, read as an integer, is the value times
//    2^149, converted exactly and its exponent field lowered by 59. The
//    remainder r (a multiple of 2^-59) goes back the same way: from 2^-36 on
//    its exponent field goes down by 90; below that fmod(x, y) is subnormal
//    or 0, and its pattern is the integer r·2^59 (below 2^23, exact).
// So no floating-point operation sees or makes a subnormal here either.
// False where a lane is of neither kind nor common, or a quotient reaches
// 2^23.
inline bool tinyRemainderFour(__m128 x, __m128 y, __m128& out) {
  using exact::splat32;
  constexpr std::uint32_t kScale = 90U << 23;
  constexpr std::uint32_t kSubnormalScale = 59U << 23;  // 149 − 90
  const __m128i magnitudeMask = splat32(0x7FFFFFFFU);
  const __m128i mx = _mm_and_si128(_mm_castps_si128(x), magnitudeMask);
  const __m128i my = _mm_and_si128(_mm_castps_si128(y), magnitudeMask);
  const __m128i zero = _mm_setzero_si128();
  const __m128i smaller = _mm_and_si128(_mm_cmplt_epi32(mx, my), _mm_cmplt_epi32(my, splat32(0x7F800001U)));
  const __m128i tiny = _mm_and_si128(
      _mm_and_si128(_mm_cmplt_epi32(mx, splat32(kQuickLowest)), _mm_cmplt_epi32(my, splat32(kQuickLowest))),
      _mm_cmpgt_epi32(my, zero));
  const __m128i common = _mm_and_si128(_mm_or_si128(inQuickRange(mx), _mm_cmpeq_epi32(mx, zero)), inQuickRange(my));
  if (_mm_movemask_epi8(smaller) == 0xFFFF) {
    out = x;
    return true;
  }
  if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(smaller, tiny), common)) != 0xFFFF) return false;
  const auto scaled = [&](__m128i m) {
    const __m128i subnormal = _mm_cmplt_epi32(m, splat32(0x00800000U));
    const __m128i normal = _mm_add_epi32(m, splat32(kScale));
    const __m128i converted = _mm_sub_epi32(_mm_castps_si128(_mm_cvtepi32_ps(m)), splat32(kSubnormalScale));
    return _mm_or_si128(_mm_andnot_si128(subnormal, normal), _mm_and_si128(subnormal, converted));
  };
  const auto select = [](__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
  };
  const __m128i one = splat32(0x3F800000U);
  const __m128i ax = _mm_andnot_si128(smaller, select(tiny, scaled(mx), mx));
  const __m128i ay = select(smaller, one, select(tiny, scaled(my), my));
  __m128 remainder;
  if (!quickMagnitudes(_mm_castsi128_ps(ax), _mm_castsi128_ps(ay), remainder)) return false;
  const __m128i r = _mm_castps_si128(remainder);
  const __m128i below = _mm_cmplt_epi32(r, splat32((127U - 36U) << 23));  // 2^-36
  const __m128i unscaled =
      select(below, _mm_cvttps_epi32(_mm_mul_ps(remainder, _mm_set1_ps(0x1p59F))), _mm_sub_epi32(r, splat32(kScale)));
  const __m128i magnitude = select(smaller, mx, select(tiny, unscaled, r));
  out = _mm_castsi128_ps(_mm_or_si128(magnitude, _mm_andnot_si128(magnitudeMask, _mm_castps_si128(x))));
  return true;
}

// The lanes (64-bit masks) whose quotient |x|/|y| may reach 2^29: exponents
// 29 or more apart, |x| finite, y nonzero. Below that difference the
// quotient is under 2^29. Integer steps only: no division.
inline __m128d hugeLanes(__m128d ax, __m128d ay) {
  const __m128i difference =
      _mm_sub_epi32(_mm_srli_epi64(_mm_castpd_si128(ax), 52), _mm_srli_epi64(_mm_castpd_si128(ay), 52));
  const __m128i apart = _mm_cmpgt_epi32(difference, _mm_set1_epi32(28));
  const __m128d apart64 = _mm_castsi128_pd(_mm_shuffle_epi32(apart, _MM_SHUFFLE(2, 2, 0, 0)));
  return _mm_and_pd(
      apart64, _mm_and_pd(_mm_cmplt_pd(ax, exact::splat64(0x7FF0000000000000ULL)), _mm_cmpgt_pd(ay, _mm_setzero_pd())));
}

// One exact step in the `huge` lanes: |x| reduced modulo s = |y|·2^e, with
// e = (exponent of |x|) − (exponent of |y|) − 28, so that |x|/s < 2^29; s
// is a multiple of |y|, so the remainder modulo |y| is kept, and the
// exponents' difference shrinks by 27 or more. The quotient comes from the
// reciprocal of |y| scaled by 2^-e (relative error below 2^-52, so trunc of
// it is the true n or one off either way); n·s (29 + 24 bits, or 2^29
// itself) and |x| − n·s are exact. One too many leaves a negative
// difference, and s is added back; one too few leaves a value in [s, 2s),
// still reduced far enough, which the next step or the final remainder
// takes (the loop goes on by the exponents, not by the quotient).
inline __m128d reduceStep(__m128d ax, __m128d ay, __m128d reciprocal, __m128d huge) {
  const __m128i difference =
      _mm_sub_epi64(_mm_srli_epi64(_mm_castpd_si128(ax), 52), _mm_srli_epi64(_mm_castpd_si128(ay), 52));
  const __m128i e =
      _mm_slli_epi64(_mm_and_si128(_mm_castpd_si128(huge), _mm_sub_epi64(difference, _mm_set1_epi64x(28))), 52);
  const __m128d scaled = _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(ay), e));
  const __m128d scaledReciprocal = _mm_castsi128_pd(_mm_sub_epi64(_mm_castpd_si128(reciprocal), e));
  const __m128d n = _mm_cvtepi32_pd(_mm_cvttpd_epi32(_mm_and_pd(huge, _mm_mul_pd(ax, scaledReciprocal))));
  const __m128d r = _mm_sub_pd(ax, _mm_mul_pd(n, scaled));
  const __m128d reduced = _mm_add_pd(r, _mm_and_pd(_mm_cmplt_pd(r, _mm_setzero_pd()), scaled));
  return _mm_or_pd(_mm_and_pd(huge, reduced), _mm_andnot_pd(huge, ax));
}

// The eight lanes' x brought to quotients below 2^29 against their y,
// exactly, keeping x's sign (the remainder's). All four pairs step together,
// so that their steps overlap; at most ten steps span the float range. Out
// of line and not unrolled (the module has a size budget): the rare path.
[[gnu::noinline]] void reduceHugeQuotients(__m128d (&x)[4], const __m128d (&y)[4], __m128d (&huge)[4]) {
  const __m128d magnitudeMask = exact::splat64(0x7FFFFFFFFFFFFFFFULL);
  const __m128d one = _mm_set1_pd(1.0);
  __m128d ax[4], ay[4], reciprocal[4];
#pragma GCC unroll 1
  for (int k = 0; k < 4; ++k) {
    ax[k] = _mm_and_pd(x[k], magnitudeMask);
    ay[k] = _mm_and_pd(y[k], magnitudeMask);
    reciprocal[k] = _mm_div_pd(one, _mm_or_pd(_mm_and_pd(huge[k], ay[k]), _mm_andnot_pd(huge[k], one)));
  }
  int any = 0;
  do {
    any = 0;
#pragma GCC unroll 1
    for (int k = 0; k < 4; ++k) {
      ax[k] = reduceStep(ax[k], ay[k], reciprocal[k], huge[k]);
      huge[k] = hugeLanes(ax[k], ay[k]);
      any |= _mm_movemask_pd(huge[k]);
    }
  } while (any != 0);
#pragma GCC unroll 1
  for (int k = 0; k < 4; ++k) x[k] = _mm_or_pd(ax[k], _mm_andnot_pd(magnitudeMask, x[k]));
}

// Eight lanes outside the common block, into `out`; returns a bit per lane
// that must come from the library. Out of line: the rare path. Blocks of
// tiny operands take the common steps scaled; the others the exact widening
// and the pairs of vector_fmod.h.
[[gnu::noinline]] int exactRemainderEight(const __m128 (&x)[2], const __m128 (&y)[2], __m128 (&out)[2]) {
  if (tinyRemainderFour(x[0], y[0], out[0]) && tinyRemainderFour(x[1], y[1], out[1])) return 0;
  __m128d wx[4], wy[4], huge[4];
  const __m128d magnitudeMask = exact::splat64(0x7FFFFFFFFFFFFFFFULL);
  int any = 0;
#pragma GCC unroll 1
  for (int q = 0; q < 2; ++q) {
    const WidePair px = widenExactly(x[q]), py = widenExactly(y[q]);
    wx[2 * q] = px.low, wx[2 * q + 1] = px.high;
    wy[2 * q] = py.low, wy[2 * q + 1] = py.high;
  }
#pragma GCC unroll 1
  for (int k = 0; k < 4; ++k) {
    huge[k] = hugeLanes(_mm_and_pd(wx[k], magnitudeMask), _mm_and_pd(wy[k], magnitudeMask));
    any |= _mm_movemask_pd(huge[k]);
  }
  if (any != 0) reduceHugeQuotients(wx, wy, huge);
  int undecided = 0;
#pragma GCC unroll 1
  for (int q = 0; q < 2; ++q) {
    const PowPair low = remainder(wx[2 * q], wy[2 * q]);
    const PowPair high = remainder(wx[2 * q + 1], wy[2 * q + 1]);
    out[q] = joinNarrowed(low.bits, high.bits);
    undecided |= (low.undecided | (high.undecided << 2)) << (4 * q);
  }
  return undecided;
}

}  // namespace

void remainders(RemainderOperand x, RemainderOperand y, float* c, std::int32_t n) {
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
    storeDecided(c + i, out, exactRemainderEight(xs, ys, out), [&](int lane) {
      alignas(16) float xv[8], yv[8];
      for (int q = 0; q < 2; ++q) {
        _mm_store_ps(xv + 4 * q, xs[q]);
        _mm_store_ps(yv + 4 * q, ys[q]);
      }
      return single(std::fmod(wide(xv[lane]), wide(yv[lane])));
    });
  }
}

}  // namespace qym::volts::sse

#endif
