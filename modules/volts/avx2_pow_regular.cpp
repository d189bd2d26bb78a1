// Only the functions that say so by attribute use AVX2 (see
// avx2_fmod_exact.cpp for why not the whole file).
#include "modules/volts/avx2_pow_regular.h"

#if defined(__SSE2__)
#include <immintrin.h>

#include <cstdint>

#include "modules/volts/pow_lane_steps.h"

namespace qym::volts::avx2 {
namespace {

using namespace sse::pow_detail;
using namespace pow_tables;

[[gnu::target("avx2,fma")]] inline __m256i splat64(std::uint64_t bits) {
  return _mm256_set1_epi64x(static_cast<std::int64_t>(bits));
}
[[gnu::target("avx2,fma")]] inline __m256d constant(double x) { return _mm256_set1_pd(x); }

// series6 and series4 of pow_lanes.h, term for term.
[[gnu::target("avx2,fma")]] inline __m256d series6(__m256d r, const Coefficient (&k)[6]) {
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d r4 = _mm256_mul_pd(r2, r2);
  const __m256d p01 = _mm256_add_pd(constant(k[0].lanes[0]), _mm256_mul_pd(constant(k[1].lanes[0]), r));
  const __m256d p23 = _mm256_add_pd(constant(k[2].lanes[0]), _mm256_mul_pd(constant(k[3].lanes[0]), r));
  const __m256d p45 = _mm256_add_pd(constant(k[4].lanes[0]), _mm256_mul_pd(constant(k[5].lanes[0]), r));
  return _mm256_mul_pd(r, _mm256_add_pd(_mm256_add_pd(p01, _mm256_mul_pd(r2, p23)), _mm256_mul_pd(r4, p45)));
}
[[gnu::target("avx2,fma")]] inline __m256d series4(__m256d g, const Coefficient (&k)[4]) {
  const __m256d g2 = _mm256_mul_pd(g, g);
  const __m256d p01 = _mm256_add_pd(constant(k[0].lanes[0]), _mm256_mul_pd(constant(k[1].lanes[0]), g));
  const __m256d p23 = _mm256_add_pd(constant(k[2].lanes[0]), _mm256_mul_pd(constant(k[3].lanes[0]), g));
  return _mm256_mul_pd(g, _mm256_add_pd(p01, _mm256_mul_pd(g2, p23)));
}

// The exp2 half of the regular way on t = clamp(y·log2 |x|), times tenth,
// with clearOfBoundaries: a bit per lane (4·group + lane).
[[gnu::target("avx2,fma")]] inline int expOfClamped(const __m256d (&t)[2], sse::WidePair (&v)[2]) {
  constexpr auto kSlack = static_cast<std::int32_t>(kRegularMargin * 0x1p53) + 16;
  int clear = 0;
  for (int q = 0; q < 2; ++q) {
    const __m256d shifted =
        _mm256_add_pd(_mm256_mul_pd(t[q], constant(double{kExpEntries})), constant(kRoundingShifter));
    const __m256d nearest = _mm256_sub_pd(shifted, constant(kRoundingShifter));
    const __m256d g = _mm256_sub_pd(t[q], _mm256_mul_pd(nearest, constant(1.0 / kExpEntries)));
    // n = round(64·t) is the low dword of the shifted sum; 2^floor(n/64)
    // goes into the exponent field.
    const __m256i n = _mm256_castpd_si256(shifted);
    const __m256i j = _mm256_and_si256(n, splat64(kExpEntries - 1U));
    const __m256i m = _mm256_slli_epi64(_mm256_and_si256(n, splat64(0xFFFFFFFFU & ~(kExpEntries - 1U))), 52 - 6);
    const __m128i jLow = _mm256_castsi256_si128(j), jHigh = _mm256_extracti128_si256(j, 1);
    const __m256d entry = _mm256_set_m128d(
        _mm_loadh_pd(_mm_load_sd(&kExp[_mm_extract_epi16(jHigh, 0)]), &kExp[_mm_extract_epi16(jHigh, 4)]),
        _mm_loadh_pd(_mm_load_sd(&kExp[_mm_extract_epi16(jLow, 0)]), &kExp[_mm_extract_epi16(jLow, 4)]));
    const __m256d fraction = _mm256_add_pd(entry, _mm256_mul_pd(entry, series4(g, kExpPoly)));
    const __m256d value =
        _mm256_mul_pd(_mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(fraction), m)), constant(wide(kTenth)));
    v[q] = {_mm256_castpd256_pd128(value), _mm256_extractf128_pd(value, 1)};
    // clearOfBoundaries: the low dword's distance from the halfway pattern,
    // the high dword's range, joined in the high dword.
    const __m256i vb = _mm256_castpd_si256(value);
    const __m256i fromHalfway =
        _mm256_sub_epi32(_mm256_and_si256(vb, _mm256_set1_epi32(0x1FFFFFFF)), _mm256_set1_epi32(1 << 28));
    const __m256i near = _mm256_and_si256(_mm256_cmpgt_epi32(fromHalfway, _mm256_set1_epi32(-kSlack)),
                                          _mm256_cmpgt_epi32(_mm256_set1_epi32(kSlack), fromHalfway));
    const __m256i inRange = _mm256_and_si256(_mm256_cmpgt_epi32(vb, _mm256_set1_epi32(0x380FFFFF)),
                                             _mm256_cmpgt_epi32(_mm256_set1_epi32(0x47F00000), vb));
    clear |= _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_andnot_si256(_mm256_slli_epi64(near, 32), inRange)))
             << (4 * q);
  }
  return clear;
}

}  // namespace

// The SSE2 steps work on the high and low dwords of the doubles apart; here
// each double's 64 bits are one lane, and each 32-bit step is the 64-bit
// step that leaves the other dword as it was (the constants' low dwords are
// zero, so no carry or borrow crosses).
[[gnu::target("avx2,fma")]] int regularTimesTenthEight(const sse::WidePair (&x)[2], const sse::WidePair (&y)[2],
                                                       sse::WidePair (&v)[2]) {
  static_assert(((kOneBits - kLogOffset) & 0xFFFFFFFFU) == 0);
  __m256d t[2], z[2], k[2], ys[2];
  __m256i index[2];
  for (int q = 0; q < 2; ++q) {
    const __m256i bits =
        _mm256_and_si256(_mm256_castpd_si256(_mm256_set_m128d(x[q].high, x[q].low)), splat64(kMagnitude));
    ys[q] = _mm256_set_m128d(y[q].high, y[q].low);
    const __m256i u = _mm256_add_epi64(bits, splat64(kOneBits - kLogOffset));
    const __m256i kField = _mm256_and_si256(u, splat64(kExponentField));
    k[q] = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(u, 52), splat64(kShifterBits))),
                         constant(kTwoTo52 + 1023.0));
    z[q] = _mm256_castsi256_pd(_mm256_add_epi64(_mm256_sub_epi64(bits, kField), splat64(kOneBits)));
    index[q] = _mm256_and_si256(_mm256_srli_epi64(u, kLogIndexShift), splat64(kLogEntries - 1U));
  }
  for (int q = 0; q < 2; ++q) {
    // Four entries by their indices (below 2^7: one 16-bit field of each
    // 64-bit lane), two at a time as the SSE2 steps load them; a gather
    // costs more on the processors at hand.
    const __m128i low = _mm256_castsi256_si128(index[q]), high = _mm256_extracti128_si256(index[q], 1);
    const Entries e0 = entries(_mm_extract_epi16(low, 0), _mm_extract_epi16(low, 4));
    const Entries e1 = entries(_mm_extract_epi16(high, 0), _mm_extract_epi16(high, 4));
    const __m256d logHi = _mm256_set_m128d(e1.logHi, e0.logHi);
    const __m256d c = _mm256_set_m128d(e1.reciprocal, e0.reciprocal);
    const __m256d logLo = _mm256_set_m128d(e1.logLo, e0.logLo);
    const __m256d r = _mm256_sub_pd(_mm256_mul_pd(z[q], c), constant(1.0));
    const __m256d log = _mm256_add_pd(_mm256_add_pd(k[q], logHi), _mm256_add_pd(logLo, series6(r, kLogPoly)));
    t[q] = _mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(ys[q], log), constant(-kClamp)), constant(kClamp));
  }
  return expOfClamped(t, v);
}

[[gnu::target("avx2,fma")]] int expTimesTenthEight(__m128d log, const sse::WidePair (&y)[2], sse::WidePair (&v)[2]) {
  const __m256d logs = _mm256_set_m128d(log, log);
  __m256d t[2];
  for (int q = 0; q < 2; ++q) {
    const __m256d ys = _mm256_set_m128d(y[q].high, y[q].low);
    t[q] = _mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(ys, logs), constant(-kClamp)), constant(kClamp));
  }
  return expOfClamped(t, v);
}

}  // namespace qym::volts::avx2

#endif
