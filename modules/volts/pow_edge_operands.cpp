// The pow lanes' rare paths: operands that need a special rule (a zero,
// negative, infinite or NaN base, an infinite or NaN exponent, |y| >= 2^20),
// results near or beyond the ends of the float range, and a negative base's
// signs. Out of line: nearly every group takes the regular way instead.
#include "modules/volts/pow_lane_steps.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <bit>
#include <cstdint>

#include "modules/volts/library_fallbacks.h"

namespace qym::volts::sse::pow_detail {
namespace {

// Two lanes: the float bits in the low two 32-bit lanes, and a bit per lane
// (1, 2) that must come from the library instead.
struct PowPair {
  __m128i bits;
  int undecided;
};

// Any operands, as described in pow_lane_steps.h; two lanes.
PowPair powTimesTenthAnyOperands(__m128d x, __m128d y) {
  using namespace pow_detail;
  const __m128d magnitudeMask = splat<kMagnitude>();
  const __m128d ax = _mm_and_pd(x, magnitudeMask);
  const __m128d ay = _mm_and_pd(y, magnitudeMask);
  const __m128d zero = _mm_setzero_pd();
  const __m128d infinity = splat<kExponentField>();
  const __m128d baseZero = _mm_cmpeq_pd(ax, zero);
  const __m128d baseFinite = _mm_cmplt_pd(ax, infinity);      // false for NaN
  const __m128d exponentFinite = _mm_cmplt_pd(ay, infinity);  // false for NaN
  const __m128d handled = _mm_and_pd(baseFinite, exponentFinite);
  const __m128d regular = _mm_andnot_pd(baseZero, handled);

  // Operands of the evaluation: x = 1, y = 0 where it does not decide.
  const __m128d base = select(regular, ax, splat<bitsOf(1.0)>());
  const __m128d exponent = _mm_and_pd(handled, y);
  const __m128d t =
      _mm_min_pd(_mm_max_pd(_mm_mul_pd(exponent, log2Positive(_mm_castpd_si128(base))), splat<bitsOf(-kClamp)>()),
                 splat<bitsOf(kClamp)>());
  const __m128d power = exp2Clamped(t);

  // pow(±0, y): 1, 0 or ∞ by the sign of y.
  const __m128d zeroPower =
      select(_mm_cmpgt_pd(y, zero), zero, select(_mm_cmplt_pd(y, zero), infinity, splat<bitsOf(1.0)>()));
  const __m128d magnitude = select(baseZero, zeroPower, power);

  // Integral and odd y. Below 2^52, |y| + 2^52 is rounded to an integer
  // whose last bit is the parity; from 2^52 on every double is an integer,
  // odd only below 2^53 with its last bit set.
  const __m128d small = _mm_cmplt_pd(ay, splat<bitsOf(kTwoTo52)>());
  const __m128d shifted = _mm_add_pd(ay, splat<bitsOf(kTwoTo52)>());
  const __m128d integral =
      _mm_or_pd(_mm_andnot_pd(small, exponentFinite), _mm_cmpeq_pd(_mm_sub_pd(shifted, splat<bitsOf(kTwoTo52)>()), ay));
  const __m128d parityCarrier =
      select(small, shifted, _mm_and_pd(_mm_cmplt_pd(ay, splat<bitsOf(2.0 * kTwoTo52)>()), ay));
  const __m128d odd = _mm_and_pd(
      integral,
      _mm_castsi128_pd(_mm_cmpeq_epi32(_mm_and_si128(_mm_castpd_si128(parityCarrier), splatInt<1>()), splatInt<1>())));
  // The low dword's compare stands for the lane: widen it to 64 bits.
  const __m128d oddLane = _mm_castsi128_pd(_mm_shuffle_epi32(_mm_castpd_si128(odd), _MM_SHUFFLE(2, 2, 0, 0)));
  const __m128d negativeBase = _mm_cmplt_pd(x, zero);  // also −0: its sign follows the same rule
  const __m128d negativeZero = _mm_and_pd(
      baseZero, _mm_castsi128_pd(_mm_srai_epi32(_mm_shuffle_epi32(_mm_castpd_si128(x), _MM_SHUFFLE(3, 3, 1, 1)), 31)));
  const __m128d flipSign = _mm_and_pd(_mm_or_pd(negativeBase, negativeZero), _mm_and_pd(oddLane, integral));
  const __m128d notANumber = _mm_andnot_pd(integral, negativeBase);

  // The interval's ends rounded as the cell rounds; equal means decided.
  const __m128d tenth = splat<bitsOf(wide(kTenth))>();
  const __m128d margin = _mm_min_pd(
      _mm_add_pd(splat<bitsOf(kMargin)>(), _mm_mul_pd(ay, splat<bitsOf(kMarginPerExponent)>())), splat<bitsOf(0.5)>());
  const __m128i low = narrowExactly(_mm_mul_pd(_mm_mul_pd(magnitude, _mm_sub_pd(splat<bitsOf(1.0)>(), margin)), tenth));
  const __m128i high =
      narrowExactly(_mm_mul_pd(_mm_mul_pd(magnitude, _mm_add_pd(splat<bitsOf(1.0)>(), margin)), tenth));
  const int agree = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(low, high))) & 3;

  // Sign and NaN per 32-bit result lane.
  const __m128i flip32 = _mm_shuffle_epi32(_mm_castpd_si128(flipSign), _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i nan32 = _mm_shuffle_epi32(_mm_castpd_si128(notANumber), _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i signed32 = _mm_or_si128(high, _mm_and_si128(flip32, _mm_set1_epi32(INT32_MIN)));
  const __m128i invalid = _mm_set1_epi32(static_cast<std::int32_t>(kInvalidPowBits));
  const __m128i bits = _mm_or_si128(_mm_andnot_si128(nan32, signed32), _mm_and_si128(nan32, invalid));
  const int decided = _mm_movemask_pd(handled) & (agree | _mm_movemask_pd(notANumber));
  // y the NaN that an invalid operation makes (a zero or subnormal root
  // index gives it), x not a NaN: 1 for x = 1, else the library's NaN for it.
  const __m128i yIsDefaultNaN32 = _mm_cmpeq_epi32(_mm_castpd_si128(y), splatInt<kDefaultNaNBits>());
  const __m128d yIsDefaultNaN =
      _mm_castsi128_pd(_mm_and_si128(yIsDefaultNaN32, _mm_shuffle_epi32(yIsDefaultNaN32, _MM_SHUFFLE(2, 3, 0, 1))));
  const __m128d nanExponent = _mm_and_pd(yIsDefaultNaN, _mm_cmpord_pd(x, x));
  if (_mm_movemask_pd(nanExponent) == 0) [[likely]]
    return {bits, ~decided & 3};
  const __m128d baseOne = _mm_cmpeq_pd(x, splat<bitsOf(1.0)>());
  const __m128i one32 = _mm_shuffle_epi32(_mm_castpd_si128(baseOne), _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i nanExponent32 = _mm_shuffle_epi32(_mm_castpd_si128(nanExponent), _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i exponentNaNBits = _mm_or_si128(
      _mm_and_si128(one32, _mm_set1_epi32(static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(kTenth)))),
      _mm_andnot_si128(one32, _mm_set1_epi32(static_cast<std::int32_t>(kPowOfNaNExponentBits))));
  const __m128i withNaNExponent =
      _mm_or_si128(_mm_andnot_si128(nanExponent32, bits), _mm_and_si128(nanExponent32, exponentNaNBits));
  return {withNaNExponent, ~(decided | _mm_movemask_pd(nanExponent)) & 3};
}

}  // namespace

// clearOfBoundaries (but for the `large` lanes), with the results below the
// normal range decided too where they are clear of the subnormals' rounding
// boundaries, and the lanes far outside the float range decided as well,
// whatever y: v < 2^-152 (t < −149 or so) and v >= 2^129. There |t| is so large against the errors of t, ours
// (2^-50·|t|) and the library's (2^-60·|y|, relative 2^-60/|log2 x| <=
// 2^-33 for x a float or ten times one other than ±1), that the library's
// result too rounds to +0 or +∞. The values of the decided lanes, and a
// bit for each.
Decided decideWithEnds(const WidePair& v, int large) {
  const Dwords bits = dwordsOf(v);
  const __m128i below = _mm_cmplt_epi32(bits.high, splat32(0x36700000U));  // 2^-152
  const __m128i above = _mm_cmpgt_epi32(bits.high, splat32(0x47FFFFFFU));  // 2^129
  const __m128i outside = _mm_or_si128(below, above);
  const __m128i subnormal = _mm_andnot_si128(below, _mm_cmplt_epi32(bits.high, splat32(0x38100000U)));  // 2^-126
  const auto wide64 = [](__m128i mask, bool high) {
    return _mm_castsi128_pd(high ? _mm_unpackhi_epi32(mask, mask) : _mm_unpacklo_epi32(mask, mask));
  };
  // The outside and subnormal lanes convert a zero instead (no conversion
  // makes a subnormal), then take their value. (narrowExactly would give the
  // same bits, but out of line for every group with such a lane.)
  const __m128i elsewhere = _mm_or_si128(outside, subnormal);
  const __m128 inside = _mm_movelh_ps(_mm_cvtpd_ps(_mm_andnot_pd(wide64(elsewhere, false), v.low)),
                                      _mm_cvtpd_ps(_mm_andnot_pd(wide64(elsewhere, true), v.high)));
  // A subnormal result's pattern is s = v·2^149 rounded to an integer as the
  // conversion would round it (2^23 is the smallest normal's); decided where
  // s·(1 ± margin) stays clear of the halfway points around it.
  const auto subnormalPair = [&](__m128d half, bool high, __m128i& pattern) {
    const __m128d s = _mm_mul_pd(_mm_and_pd(wide64(subnormal, high), half), splat<bitsOf(0x1p149)>());
    pattern = _mm_cvtpd_epi32(s);
    const __m128d fromNearest = _mm_and_pd(_mm_sub_pd(s, _mm_cvtepi32_pd(pattern)), splat<kMagnitude>());
    return _mm_cmpgt_pd(_mm_sub_pd(splat<bitsOf(0.5)>(), fromNearest),
                        _mm_mul_pd(s, splat<bitsOf(kSubnormalMargin)>()));
  };
  __m128i lowPattern, highPattern;
  const __m128d lowClear = subnormalPair(v.low, false, lowPattern);
  const __m128d highClear = subnormalPair(v.high, true, highPattern);
  const __m128 clear = _mm_shuffle_ps(_mm_castpd_ps(lowClear), _mm_castpd_ps(highClear), _MM_SHUFFLE(2, 0, 2, 0));
  const __m128i pattern = _mm_unpacklo_epi64(lowPattern, highPattern);
  const __m128i value = _mm_or_si128(
      _mm_or_si128(_mm_andnot_si128(elsewhere, _mm_castps_si128(inside)), _mm_and_si128(above, splat32(0x7F800000U))),
      _mm_and_si128(subnormal, pattern));
  const int decidedSubnormal = _mm_movemask_ps(_mm_and_ps(_mm_castsi128_ps(subnormal), clear));
  return {_mm_castsi128_ps(value),
          ((clearOfBoundaries(v) | decidedSubnormal) & ~large) | _mm_movemask_ps(_mm_castsi128_ps(outside))};
}

// Any operands, four lanes.
PowLanes anyOperandsFour(const WidePair& x, const WidePair& y) {
  const PowPair low = powTimesTenthAnyOperands(x.low, y.low);
  const PowPair high = powTimesTenthAnyOperands(x.high, y.high);
  return {joinNarrowed(low.bits, high.bits), low.undecided | (high.undecided << 2)};
}

// The sign rules of a negative base on four results of |x|: NaN (the
// library's) where y is not an integer, the sign flipped where it is odd.
__m128 withSigns(__m128 value, __m128i negative, const WidePair& y) {
  using namespace pow_detail;
  __m128i integral32[2], odd32[2];
  const __m128d ys[2] = {y.low, y.high};
  for (int half = 0; half < 2; ++half) {
    // As in powTimesTenthAnyOperands: from 2^52 on y is an integer, odd
    // only below 2^53 with its last bit set.
    const __m128d ay = _mm_and_pd(ys[half], splat<kMagnitude>());
    const __m128d small = _mm_cmplt_pd(ay, splat<bitsOf(kTwoTo52)>());
    const __m128d shifted = _mm_add_pd(ay, splat<bitsOf(kTwoTo52)>());
    const __m128i integral = _mm_castpd_si128(_mm_or_pd(
        _mm_andnot_pd(small, splat<~0ULL>()), _mm_cmpeq_pd(_mm_sub_pd(shifted, splat<bitsOf(kTwoTo52)>()), ay)));
    const __m128d parityCarrier =
        select(small, shifted, _mm_and_pd(_mm_cmplt_pd(ay, splat<bitsOf(2.0 * kTwoTo52)>()), ay));
    const __m128i odd = _mm_and_si128(_mm_castpd_si128(parityCarrier), splatInt<1>());
    integral32[half] = _mm_shuffle_epi32(integral, _MM_SHUFFLE(3, 1, 2, 0));  // lanes in the low dwords
    odd32[half] = _mm_shuffle_epi32(odd, _MM_SHUFFLE(3, 1, 2, 0));
  }
  const __m128i integral = _mm_unpacklo_epi64(integral32[0], integral32[1]);
  const __m128i odd = _mm_cmpeq_epi32(_mm_unpacklo_epi64(odd32[0], odd32[1]), splat32(1));
  const __m128i flip = _mm_and_si128(_mm_and_si128(negative, odd), splat32(0x80000000U));
  const __m128i invalid = _mm_andnot_si128(integral, negative);
  const __m128i bits = _mm_xor_si128(_mm_castps_si128(value), flip);
  return _mm_castsi128_ps(
      _mm_or_si128(_mm_andnot_si128(invalid, bits), _mm_and_si128(invalid, splat32(kInvalidPowBits))));
}

}  // namespace qym::volts::sse::pow_detail

#endif
