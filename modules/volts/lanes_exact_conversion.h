// Float ↔ double conversions for the lanes of the pow and fmod kernels
// that no floating-point operation of which takes or makes a subnormal.
//
// Without flush-to-zero (the kernels leave MXCSR alone) the processor takes
// a slow assist for every subnormal operand or result, and a decaying signal
// is full of them. A subnormal float is its significand field times 2^-149,
// so it is widened exactly by an integer conversion and a multiplication by
// a normal power of two; a double below the float normal range becomes the
// subnormal float whose bit pattern is that double times 2^149 converted to
// an integer with the current rounding (nearest-even by default, the rounding
// a float conversion would apply too). Both routes run only for groups that
// hold such a value: the test is a couple of integer instructions.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

namespace qym::volts::sse {

namespace exact {
inline __m128i splat32(std::uint32_t bits) { return _mm_set1_epi32(static_cast<std::int32_t>(bits)); }
inline __m128d splat64(std::uint64_t bits) {
  return _mm_castsi128_pd(_mm_set1_epi64x(static_cast<std::int64_t>(bits)));
}
inline constexpr double kTwoToMinus149 = 0x1p-149;
inline constexpr double kTwoTo149 = 0x1p149;
inline constexpr double kSmallestNormalFloat = 0x1p-126;
}  // namespace exact

// Two doubles with the values of floats, one per 64-bit lane.
struct WidePair {
  __m128d low, high;
};

// widenExactly where a lane is subnormal: out of line, the rare path.
[[gnu::noinline]] inline WidePair widenWithSubnormals(__m128 x, __m128i subnormal) {
  using namespace exact;
  const __m128i bits = _mm_castps_si128(x);
  const __m128i magnitude = _mm_and_si128(bits, splat32(0x7FFFFFFFU));
  // The subnormal lanes' significands, signed, as integers (±0 elsewhere);
  // the float conversion gets the other lanes, with the subnormal ones zeroed.
  const __m128i negative = _mm_cmpgt_epi32(_mm_setzero_si128(), bits);
  const __m128i significand = _mm_sub_epi32(_mm_xor_si128(magnitude, negative), negative);  // ±magnitude
  const __m128i small = _mm_and_si128(subnormal, significand);
  const __m128 normal = _mm_castsi128_ps(_mm_andnot_si128(subnormal, bits));
  const __m128d scale = _mm_set1_pd(kTwoToMinus149);
  const __m128d tinyLow = _mm_mul_pd(_mm_cvtepi32_pd(small), scale);
  const __m128d tinyHigh = _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(small, _MM_SHUFFLE(1, 0, 3, 2))), scale);
  // A subnormal lane's normal part is ±0 and its tiny part ±0 elsewhere;
  // OR joins them (and keeps −0 for a negative zero, whose magnitude is 0).
  return {_mm_or_pd(_mm_cvtps_pd(normal), tinyLow), _mm_or_pd(_mm_cvtps_pd(_mm_movehl_ps(normal, normal)), tinyHigh)};
}

// The four floats of `x`, exactly, as doubles.
inline WidePair widenExactly(__m128 x) {
  using namespace exact;
  const __m128i bits = _mm_castps_si128(x);
  const __m128i exponent = _mm_and_si128(bits, splat32(0x7F800000U));
  const __m128i magnitude = _mm_and_si128(bits, splat32(0x7FFFFFFFU));
  const __m128i subnormal =
      _mm_andnot_si128(_mm_cmpeq_epi32(magnitude, _mm_setzero_si128()), _mm_cmpeq_epi32(exponent, _mm_setzero_si128()));
  if (_mm_movemask_epi8(subnormal) == 0) [[likely]] {
    return {_mm_cvtps_pd(x), _mm_cvtps_pd(_mm_movehl_ps(x, x))};
  }
  return widenWithSubnormals(x, subnormal);
}

// narrowExactly where a lane is below the float normal range: out of line.
[[gnu::noinline]] inline __m128i narrowWithSubnormals(__m128d v, __m128d magnitude, __m128d tiny) {
  using namespace exact;
  const __m128i normal = _mm_castps_si128(_mm_cvtpd_ps(_mm_andnot_pd(tiny, v)));
  // At most 2^23 (the pattern of the smallest normal, where rounding goes up).
  const __m128i pattern = _mm_cvtpd_epi32(_mm_mul_pd(_mm_and_pd(tiny, magnitude), _mm_set1_pd(kTwoTo149)));
  const __m128i high = _mm_shuffle_epi32(_mm_castpd_si128(v), _MM_SHUFFLE(3, 1, 3, 1));
  const __m128i sign = _mm_and_si128(high, splat32(0x80000000U));
  const __m128i tiny32 = _mm_shuffle_epi32(_mm_castpd_si128(tiny), _MM_SHUFFLE(3, 1, 3, 1));
  return _mm_or_si128(_mm_andnot_si128(tiny32, normal), _mm_and_si128(tiny32, _mm_or_si128(pattern, sign)));
}

// `v` rounded to float: the bit patterns in the low two 32-bit lanes.
inline __m128i narrowExactly(__m128d v) {
  using namespace exact;
  const __m128d magnitude = _mm_and_pd(v, splat64(0x7FFFFFFFFFFFFFFFULL));
  const __m128d tiny = _mm_cmplt_pd(magnitude, _mm_set1_pd(kSmallestNormalFloat));
  if (_mm_movemask_pd(tiny) == 0) [[likely]]
    return _mm_castps_si128(_mm_cvtpd_ps(v));
  return narrowWithSubnormals(v, magnitude, tiny);
}

// Four floats from two narrowed pairs.
inline __m128 joinNarrowed(__m128i low, __m128i high) { return _mm_castsi128_ps(_mm_unpacklo_epi64(low, high)); }

}  // namespace qym::volts::sse

#endif
