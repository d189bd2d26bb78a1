// The reciprocal of a streaming divisor: the processor's single-precision
// estimate and one refinement step, instead of a division per sample.
//
// Contract of `fastReciprocal(d)`, d and result single precision:
//  - within 2^-20 relative of 1/d (about 2^-21.5 in fact) for every normal d
//    whose estimate is not flushed to zero, so wherever 1/d is a normal float
//    except the sliver just below |d| = 2^126 where the estimate itself falls
//    below the smallest normal;
//  - NaN for d = ±0, subnormal d, ±∞ and NaN;
//  - 0 where the estimate is 0 (|d| so large that 1/d is below the normal range).
//
// The refinement is s = r0 + r0, t = r0·r0, t = t·d, s − t. Written so, r0·r0
// overflows for |d| below about 2^-64 (an infinity of the wrong sign comes
// out) and underflows above about 2^64 (the result drifts towards 2/d). So
// the factors are scaled by k = 2^e, e the exponent of d: t = (r0·(r0·k))·(d/k),
// whose products all stay near 1 or near 1/d. Scaling by a power of two is
// exact and commutes with rounding in the normal range, so wherever r0·r0 is
// a normal float (2^-63 < |d| < 2^63 and a little beyond) this gives exactly
// the bits of the written sequence; elsewhere it gives that sequence's value
// with an unbounded exponent. k is d's exponent field alone and d/k is d with
// the exponent field of 1, both cut from d's bits; the special values fall
// out of them: k = 0 for ±0 and subnormal d gives ∞·0, k = ∞ for ±∞ and NaN
// gives 0·∞ or NaN, and an estimate of 0 gives 0.
//
// For 2^124 <= |d| < 2^128 (the huge d) r0 is near or below 2^-124, and
// r0·(r0·k), or the result itself, may be subnormal: a product that many
// processors compute tens of times slower than any other. There the step
// runs on the scaled estimate u = r0·k instead, whose products stay near 1:
// s' = u + u, t' = (u·u)·(d/k), s' − t', and the result is that value
// times 1/k, formed on its bits (an exponent less, or, where it is below
// 2^-126, its significand rounded once to the subnormal grid: the integer
// nearest it times 2^149). This is the value of the written sequence with
// an unbounded exponent, rounded once; wherever the written sequence met
// no subnormal it is its bits.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qym::volts {

namespace reciprocal {
inline constexpr std::uint32_t kSignBit = 0x80000000U;
inline constexpr std::uint32_t kMagnitudeBits = 0x7FFFFFFFU;
inline constexpr std::uint32_t kInfinityBits = 0x7F800000U;
inline constexpr std::uint32_t kSmallestNormalBits = 0x00800000U;
inline constexpr std::uint32_t kSignAndSignificandBits = 0x807FFFFFU;
inline constexpr std::uint32_t kOneBits = 0x3F800000U;
// Estimates are kept to this many fraction bits by the portable estimate.
inline constexpr std::uint32_t kPortableDroppedBits = 0x7FFU;  // keeps 12 of 23

inline std::uint32_t bitsOf(float x) { return std::bit_cast<std::uint32_t>(x); }
inline float fromBits(std::uint32_t x) { return std::bit_cast<float>(x); }
}  // namespace reciprocal

// A single-precision estimate of 1/d for processors without one: within
// 2^-12 (+2^-24) relative, with the special values of the SSE estimate:
// ±∞ for ±0 and subnormal d, ±0 for ±∞ and wherever 1/d is below the
// smallest normal, NaN for NaN.
inline float portableReciprocalEstimate(float d) {
  using namespace reciprocal;
  const std::uint32_t sign = bitsOf(d) & kSignBit;
  const std::uint32_t magnitude = bitsOf(d) & kMagnitudeBits;
  if (magnitude > kInfinityBits) return d;
  if (magnitude < kSmallestNormalBits) return fromBits(sign | kInfinityBits);
  const std::uint32_t exact = bitsOf(1.0F / d);
  if ((exact & kMagnitudeBits) < kSmallestNormalBits) return fromBits(sign);
  return fromBits(exact & ~kPortableDroppedBits);
}

// The processor's estimate, relative error at most 1.5·2^-12.
inline float reciprocalEstimate(float d) {
#if defined(__SSE2__)
  return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(d)));
#else
  return portableReciprocalEstimate(d);
#endif
}

// The bits of the refinement step's result s' − t' = res (0, or near 1,
// on the estimate scaled by k, the exponent field `exponentBits` of a huge
// d) times 1/k, rounded once.
inline std::uint32_t unscaledReciprocalBits(float res, std::uint32_t exponentBits) {
  using namespace reciprocal;
  const std::uint32_t magnitude = bitsOf(res) & kMagnitudeBits;
  const std::uint32_t sign = bitsOf(res) & kSignBit;
  // res/k < 2^-126 exactly where |res| < 2^(e−126), e the exponent of d.
  if (magnitude < exponentBits - (126U << 23)) {
    const float units = fromBits(magnitude) * fromBits((403U << 23) - exponentBits);  // |res|·2^(149−e)
    return sign | static_cast<std::uint32_t>(std::nearbyint(units));
  }
  return sign | (magnitude - (exponentBits - (127U << 23)));
}

inline bool isHugeDivisor(float d) {
  const std::uint32_t magnitude = reciprocal::bitsOf(d) & reciprocal::kMagnitudeBits;
  return magnitude >= 0x7D800000U && magnitude < reciprocal::kInfinityBits;
}

// The step for a huge d, on the estimate scaled by k.
[[gnu::noinline, gnu::cold]] inline float refineHugeReciprocal(float r0, float d) {
  using namespace reciprocal;
  const float u = r0 * fromBits(bitsOf(d) & kInfinityBits);
  const float dOverK = fromBits((bitsOf(d) & kSignAndSignificandBits) | kOneBits);
  return fromBits(unscaledReciprocalBits((u + u) - (u * u) * dOverK, bitsOf(d) & kInfinityBits));
}

// The refinement step of the contract above, on an estimate r0 of 1/d.
inline float refineReciprocal(float r0, float d) {
  using namespace reciprocal;
  const float k = fromBits(bitsOf(d) & kInfinityBits);
  if (isHugeDivisor(d)) [[unlikely]] return refineHugeReciprocal(r0, d);
  const float dOverK = fromBits((bitsOf(d) & kSignAndSignificandBits) | kOneBits);
  const float s = r0 + r0;
  const float t = (r0 * (r0 * k)) * dOverK;
  return s - t;
}

inline float fastReciprocal(float d) { return refineReciprocal(reciprocalEstimate(d), d); }

#if defined(__SSE2__)
namespace reciprocal {
inline __m128i splat(std::uint32_t bits) { return _mm_set1_epi32(static_cast<std::int32_t>(bits)); }
inline __m128 select(__m128i mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(_mm_castsi128_ps(mask), yes), _mm_andnot_ps(_mm_castsi128_ps(mask), no));
}

// The written step with the scaling by k, for lanes that are not huge.
inline __m128 refineScaled(__m128 r0, __m128 d) {
  const __m128 k = _mm_and_ps(d, _mm_castsi128_ps(splat(kInfinityBits)));
  const __m128 dOverK = _mm_or_ps(_mm_and_ps(d, _mm_castsi128_ps(splat(kSignAndSignificandBits))),
                                  _mm_castsi128_ps(splat(kOneBits)));
  const __m128 s = _mm_add_ps(r0, r0);
  const __m128 t = _mm_mul_ps(_mm_mul_ps(r0, _mm_mul_ps(r0, k)), dOverK);
  return _mm_sub_ps(s, t);
}

// Four lanes of fastReciprocal where some are huge (`huge` all-ones there).
// Each way runs on lanes that are harmless to it in place of the others'.
[[gnu::noinline, gnu::cold]] inline __m128 reciprocalWithHugeLanes(__m128 d, __m128i huge) {
  const __m128 ordinary = select(huge, _mm_set1_ps(1.0F), d);
  const __m128 large = select(huge, d, _mm_castsi128_ps(splat(0x7E000000U)));  // 2^125
  const __m128 ordinaryResult = refineScaled(_mm_rcp_ps(ordinary), ordinary);

  const __m128i exponent = _mm_and_si128(_mm_castps_si128(large), splat(kInfinityBits));
  const __m128 u = _mm_mul_ps(_mm_rcp_ps(large), _mm_castsi128_ps(exponent));
  const __m128 dOverK = _mm_or_ps(_mm_and_ps(large, _mm_castsi128_ps(splat(kSignAndSignificandBits))),
                                  _mm_castsi128_ps(splat(kOneBits)));
  const __m128 res = _mm_sub_ps(_mm_add_ps(u, u), _mm_mul_ps(_mm_mul_ps(u, u), dOverK));
  const __m128i magnitude = _mm_and_si128(_mm_castps_si128(res), splat(kMagnitudeBits));
  const __m128i sign = _mm_and_si128(_mm_castps_si128(res), splat(kSignBit));
  const __m128i small = _mm_cmplt_epi32(magnitude, _mm_sub_epi32(exponent, splat(126U << 23)));
  const __m128i units = _mm_cvtps_epi32(
      _mm_mul_ps(_mm_castsi128_ps(magnitude), _mm_castsi128_ps(_mm_sub_epi32(splat(403U << 23), exponent))));
  const __m128i scaled = _mm_sub_epi32(magnitude, _mm_sub_epi32(exponent, splat(127U << 23)));
  const __m128i hugeBits = _mm_or_si128(sign, _mm_or_si128(_mm_and_si128(small, units), _mm_andnot_si128(small, scaled)));
  return select(huge, _mm_castsi128_ps(hugeBits), ordinaryResult);
}
}  // namespace reciprocal

// Four lanes of fastReciprocal: `rcpps` gives each lane the estimate that
// `rcpss` gives the same value, and the rest are the same operations, so each
// lane equals the one-sample result bit for bit. The test for huge lanes:
// twice the bits, moved so that 2^124 <= |d| < 2^128 lands at the bottom of
// the signed range.
inline __m128 fastReciprocal(__m128 d) {
  using namespace reciprocal;
  const __m128i twice = _mm_add_epi32(_mm_castps_si128(d), _mm_castps_si128(d));
  const __m128i huge = _mm_cmplt_epi32(_mm_add_epi32(twice, splat(0x85000000U)), splat(0x84000000U));
  if (_mm_movemask_epi8(huge) != 0) [[unlikely]] return reciprocalWithHugeLanes(d, huge);
  return refineScaled(_mm_rcp_ps(d), d);
}
#endif

}  // namespace qym::volts
