// Only the functions that say so by attribute use AVX2 (see
// avx2_fmod_exact.cpp for why not the whole file).
#include "modules/volts/avx2_arithmetic.h"

#if defined(__SSE2__)
#include <immintrin.h>

#include <bit>
#include <cstdint>

#include "modules/volts/fast_reciprocal.h"
#include "modules/volts/lanes_sse2.h"
#include "modules/volts/static_operands.h"

namespace qym::volts::avx2 {
namespace {

using Floats = __m256;

[[gnu::target("avx2")]] inline __m256i splat(std::uint32_t bits) {
  return _mm256_set1_epi32(static_cast<std::int32_t>(bits));
}
[[gnu::target("avx2")]] inline Floats fromBits(__m256i x) { return _mm256_castsi256_ps(x); }

// fastReciprocal of fast_reciprocal.h, eight lanes: the estimate, k, d/k,
// then s = r0 + r0, t = (r0·(r0·k))·(d/k), s − t.
[[gnu::target("avx2")]] inline Floats fastReciprocal(Floats d) {
  using namespace reciprocal;
  const Floats r0 = _mm256_rcp_ps(d);
  const Floats k = _mm256_and_ps(d, fromBits(splat(kInfinityBits)));
  const Floats dOverK =
      _mm256_or_ps(_mm256_and_ps(d, fromBits(splat(kSignAndSignificandBits))), fromBits(splat(kOneBits)));
  const Floats s = _mm256_add_ps(r0, r0);
  const Floats t = _mm256_mul_ps(_mm256_mul_ps(r0, _mm256_mul_ps(r0, k)), dOverK);
  return _mm256_sub_ps(s, t);
}

// Four floats at p widened, and four doubles narrowed into p.
[[gnu::target("avx2")]] inline __m256d widen(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
[[gnu::target("avx2")]] inline void store(float* p, __m256d low, __m256d high) {
  _mm256_storeu_ps(p, _mm256_set_m128(_mm256_cvtpd_ps(high), _mm256_cvtpd_ps(low)));
}

// meanNeedsCare of lanes_sse2.h on eight sums: all-ones where
// 0 < |s| < 2^-125, or s is ±∞ or NaN.
[[gnu::target("avx2")]] inline __m256i meanNeedsCare(Floats sum) {
  const __m256i magnitude = _mm256_and_si256(_mm256_castps_si256(sum), splat(0x7FFFFFFFU));
  const __m256i small = _mm256_cmpgt_epi32(splat(0x80FFFFFFU), _mm256_add_epi32(magnitude, splat(0x7FFFFFFFU)));
  return _mm256_or_si256(small, _mm256_cmpgt_epi32(magnitude, splat(0x7F7FFFFFU)));
}

}  // namespace

[[gnu::target("avx2")]] void productsTimesTen(const float* a, const float* b, float* c, std::int32_t n) {
  const __m256d ten = _mm256_set1_pd(wide(kTen));
#pragma GCC unroll 2
  for (std::int32_t i = 0; i < n; i += 8) {
    const __m256d low = _mm256_mul_pd(_mm256_mul_pd(widen(a + i), widen(b + i)), ten);
    const __m256d high = _mm256_mul_pd(_mm256_mul_pd(widen(a + i + 4), widen(b + i + 4)), ten);
    store(c + i, low, high);
  }
}

[[gnu::target("avx2")]] void quotients(const float* a, const float* b, float* c, std::int32_t n) {
  const __m256d tenth = _mm256_set1_pd(wide(kTenth));
#pragma GCC unroll 2
  for (std::int32_t i = 0; i < n; i += 8) {
    // As the SSE2 cell: r·A and A·tenth are exact in double, so r·(A·tenth)
    // is the single rounding of r·A·tenth, and A·tenth need not wait for r.
    const __m256d aLow = _mm256_mul_pd(widen(a + i), tenth);
    const __m256d aHigh = _mm256_mul_pd(widen(a + i + 4), tenth);
    const Floats r = fastReciprocal(_mm256_loadu_ps(b + i));
    const __m256d low = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(r)), aLow);
    const __m256d high = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(r, 1)), aHigh);
    store(c + i, low, high);
  }
}

[[gnu::target("avx2")]] void quotientsOfStatic(float tenthA, const float* b, float* c, std::int32_t n) {
  const Floats tenth = _mm256_set1_ps(tenthA);
  for (std::int32_t i = 0; i < n; i += 8)
    _mm256_storeu_ps(c + i, _mm256_mul_ps(fastReciprocal(_mm256_loadu_ps(b + i)), tenth));
}

[[gnu::target("avx2")]] std::int32_t quickMeans(const float* a, const float* b, float* c, std::int32_t i,
                                                std::int32_t end) {
  const Floats half = _mm256_set1_ps(kHalf);
  for (; end - i >= 16; i += 16) {
    const Floats low = _mm256_add_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    const Floats high = _mm256_add_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8));
    if (!_mm256_testz_si256(_mm256_or_si256(meanNeedsCare(low), meanNeedsCare(high)), splat(0xFFFFFFFFU))) break;
    _mm256_storeu_ps(c + i, _mm256_mul_ps(low, half));
    _mm256_storeu_ps(c + i + 8, _mm256_mul_ps(high, half));
  }
  return i;
}

[[gnu::target("avx2")]] std::int32_t carefulMeans(const float* a, const float* b, float* c, std::int32_t i,
                                                  std::int32_t end) {
  const Floats half = _mm256_set1_ps(kHalf);
  const Floats rounder = fromBits(splat(0x01000000U));  // 2^-125
  for (; end - i >= 8; i += 8) {
    const Floats x = _mm256_loadu_ps(a + i), y = _mm256_loadu_ps(b + i);
    // sse::mean, step for step.
    const Floats sum = _mm256_add_ps(x, y);
    const __m256i magnitude = _mm256_and_si256(_mm256_castps_si256(sum), splat(0x7FFFFFFFU));
    const __m256i sign = _mm256_xor_si256(_mm256_castps_si256(sum), magnitude);
    const __m256i large = _mm256_cmpgt_epi32(magnitude, splat(0x00FFFFFFU));
    const Floats halfLarge = _mm256_mul_ps(_mm256_and_ps(sum, fromBits(large)), half);
    const __m256i halfSmall =
        _mm256_or_si256(_mm256_sub_epi32(_mm256_castps_si256(_mm256_add_ps(fromBits(magnitude), rounder)),
                                         _mm256_castps_si256(rounder)),
                        sign);
    const Floats mean = _mm256_or_ps(halfLarge, fromBits(_mm256_andnot_si256(large, halfSmall)));
    const __m256i special = _mm256_cmpgt_epi32(magnitude, splat(0x7F7FFFFFU));
    if (!_mm256_testz_si256(special, special)) [[unlikely]] {
      // Lanes whose sum is ±∞ or NaN: the SSE2 form's own rare path, half by half.
      _mm_storeu_ps(c + i, sse::mean(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
      _mm_storeu_ps(c + i + 4, sse::mean(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
      continue;
    }
    _mm256_storeu_ps(c + i, mean);
  }
  return i;
}

[[gnu::target("avx2")]] void reciprocalEstimates(const float* d, float* out) {
  _mm256_storeu_ps(out, _mm256_rcp_ps(_mm256_loadu_ps(d)));
}

namespace {

// Whether the estimates of eight divisors agree; out of line, so that the
// check stays a small loop.
[[gnu::noinline]] bool groupAgrees(const float (&d)[8]) {
  alignas(32) float estimates[8], narrow[8];
  reciprocalEstimates(d, estimates);
  _mm_store_ps(narrow, _mm_rcp_ps(_mm_loadu_ps(d)));
  _mm_store_ps(narrow + 4, _mm_rcp_ps(_mm_loadu_ps(d + 4)));
  bool agree = true;
  for (int lane = 0; lane < 8; ++lane)
    agree &= std::bit_cast<std::uint32_t>(estimates[lane]) == std::bit_cast<std::uint32_t>(narrow[lane]);
  return agree;
}

// Divisor number i of the check: every leading 12 fraction bits with four
// trailing patterns in [1, 2), then in (−2, −1] with one, then each binade's
// first and last significands of both signs, then the special values.
std::uint32_t checkedDivisor(std::uint32_t i) {
  constexpr std::uint32_t kTrails[] = {0x000U, 0x7FFU, 0x555U, 0x2AAU};
  constexpr std::uint32_t kSpecials[] = {0x00000001U, 0x80000001U, 0x7FC00000U, 0xFFC12345U, 0x7F800001U, 0U, 0U, 0U};
  if (i < 4 * 4096) return 0x3F800000U | ((i / 4) << 11) | kTrails[i % 4];
  i -= 4 * 4096;
  if (i < 4096) return 0xBF800000U | (i << 11) | 0x400U;
  i -= 4096;
  if (i < 4 * 256) return ((i % 2) << 31) | ((i / 4) << 23) | ((i / 2) % 2 == 0 ? 0U : 0x7FFFFFU);
  return kSpecials[(i - 4 * 256) % 8];
}

}  // namespace

bool reciprocalEstimatesAgree() {
  constexpr std::uint32_t kDivisors = 5 * 4096 + 4 * 256 + 8;
  static_assert(kDivisors % 8 == 0);
  bool agree = true;
  for (std::uint32_t i = 0; i < kDivisors; i += 8) {
    float d[8];
    for (std::uint32_t lane = 0; lane < 8; ++lane) d[lane] = std::bit_cast<float>(checkedDivisor(i + lane));
    agree &= groupAgrees(d);
  }
  return agree;
}

}  // namespace qym::volts::avx2

#endif
