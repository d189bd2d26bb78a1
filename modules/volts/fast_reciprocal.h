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
#pragma once

#include <bit>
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

// The refinement step of the contract above, on an estimate r0 of 1/d.
inline float refineReciprocal(float r0, float d) {
  using namespace reciprocal;
  const float k = fromBits(bitsOf(d) & kInfinityBits);
  const float dOverK = fromBits((bitsOf(d) & kSignAndSignificandBits) | kOneBits);
  const float s = r0 + r0;
  const float t = (r0 * (r0 * k)) * dOverK;
  return s - t;
}

inline float fastReciprocal(float d) { return refineReciprocal(reciprocalEstimate(d), d); }

#if defined(__SSE2__)
// Four lanes of fastReciprocal: `rcpps` gives each lane the estimate that
// `rcpss` gives the same value, and the rest are the same operations, so each
// lane equals the one-sample result bit for bit.
inline __m128 fastReciprocal(__m128 d) {
  using namespace reciprocal;
  const __m128 r0 = _mm_rcp_ps(d);
  const __m128 k = _mm_and_ps(d, _mm_castsi128_ps(_mm_set1_epi32(static_cast<std::int32_t>(kInfinityBits))));
  const __m128 dOverK =
      _mm_or_ps(_mm_and_ps(d, _mm_castsi128_ps(_mm_set1_epi32(static_cast<std::int32_t>(kSignAndSignificandBits)))),
                _mm_castsi128_ps(_mm_set1_epi32(static_cast<std::int32_t>(kOneBits))));
  const __m128 s = _mm_add_ps(r0, r0);
  const __m128 t = _mm_mul_ps(_mm_mul_ps(r0, _mm_mul_ps(r0, k)), dOverK);
  return _mm_sub_ps(s, t);
}
#endif

}  // namespace qym::volts
