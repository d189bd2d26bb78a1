// The AVX2 and FMA form of fmod_exact.h. Only the functions that say
// so by attribute are compiled for those instructions, not the whole file:
// an inline function of a header that this file compiled with AVX could be
// the copy that the linker keeps for every caller, and so reach a processor
// without it.
#include "modules/volts/fmod_exact.h"

#if defined(__SSE2__)
#include <immintrin.h>

#include <cstdint>

#include "modules/volts/library_fallbacks.h"
#include "modules/volts/static_operands.h"

namespace qym::volts::avx2 {
namespace {

[[gnu::target("avx2,fma")]] inline __m256i splat(std::uint32_t bits) {
  return _mm256_set1_epi32(static_cast<std::int32_t>(bits));
}

// The significand of a magnitude m (its field counted as 1 where it is 0),
// and its exponent field so counted.
[[gnu::target("avx2,fma")]] inline __m256i split(__m256i m, __m256i& significand) {
  const __m256i field = _mm256_srli_epi32(m, 23);
  const __m256i subnormal = _mm256_cmpeq_epi32(field, _mm256_setzero_si256());
  significand =
      _mm256_or_si256(_mm256_and_si256(m, splat(0x007FFFFFU)), _mm256_andnot_si256(subnormal, splat(0x00800000U)));
  return _mm256_sub_epi32(field, subnormal);
}

// Lanes 0–3 (h = 0) or 4–7 of v as doubles.
[[gnu::target("avx2,fma")]] inline __m256d wide(__m256i v, int h) {
  return _mm256_cvtepi32_pd(h == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1));
}

}  // namespace

// The steps: the first takes s up to 27, as in the SSE2 form; the later
// ones 50: |r| ≤ 3·my/4, so r·2^50/my stays below 2^50 and its product with
// the reciprocal (relative error below 2^-51) under half a unit off, and
// the fused t − q·my is exact because its exact value, an integer in
// (−my, my), is a double. The quotient's product is taken as r times
// (2^s/my), which is exact scaling of the reciprocal, so that r's chain
// from step to step is a product, a rounding and a fused product.
//
// Sixteen lanes, two blocks of eight, worked out together: one chain of
// steps is long, and the others fill its waits (the rounds below).
//
// Exact work is |y| ≤ |x| < ∞ and y ≠ 0; |x| < |y| is x (a NaN operand in
// such a lane is the library's anyway). The rest, zero divisors, infinite
// dividends and NaN operands, are rare and are set apart at the end.
[[gnu::target("avx2,fma")]] void exactRemainderSixteen(const float* xv, const float* yv, float* out) {
  const __m256i infinity = splat(0x7F800000U);
  __m256i bx[2], by[2], ax[2], ay[2], smaller[2], general[2];
  int allSmaller = -1, rare = 0;
#pragma GCC unroll 1
  for (int g = 0; g < 2; ++g) {
    bx[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xv + 8 * g));
    by[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yv + 8 * g));
    ax[g] = _mm256_and_si256(bx[g], splat(0x7FFFFFFFU));
    ay[g] = _mm256_and_si256(by[g], splat(0x7FFFFFFFU));
    smaller[g] = _mm256_cmpgt_epi32(ay[g], ax[g]);
    general[g] = _mm256_andnot_si256(smaller[g], _mm256_and_si256(_mm256_cmpgt_epi32(infinity, ax[g]),
                                                                  _mm256_cmpgt_epi32(ay[g], _mm256_setzero_si256())));
    allSmaller &= _mm256_movemask_epi8(smaller[g]);
    const __m256i plain = _mm256_andnot_si256(_mm256_cmpgt_epi32(ay[g], infinity), smaller[g]);
    rare |= ~_mm256_movemask_epi8(_mm256_or_si256(plain, general[g]));
  }
  if (allSmaller == -1 && rare == 0) {
    for (int g = 0; g < 2; ++g) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * g), bx[g]);
    return;
  }
  // Quarters h = 0 to 3 hold lanes 4h to 4h + 3.
  __m256d r[4], divisor[4], left[4], reciprocal[4];
  __m256i my[2], k[2], ey[2];
#pragma GCC unroll 1
  for (int g = 0; g < 2; ++g) {
    __m256i mx;
    const __m256i ex = split(_mm256_and_si256(general[g], ax[g]), mx);
    // my from y alone (at least 1, for y = 0), so that its reciprocal need
    // not wait for the lane's kind; a lane that is not exact work has
    // mx = 0 and stays 0 (its k may be negative: a step of 2^k is a normal
    // double all the same).
    ey[g] = split(ay[g], my[g]);
    my[g] = _mm256_max_epi32(my[g], splat(1));
    k[g] = _mm256_sub_epi32(ex, ey[g]);
    for (int h = 0; h < 2; ++h) {
      r[2 * g + h] = wide(mx, h);
      divisor[2 * g + h] = wide(my[g], h);
      left[2 * g + h] = wide(k[g], h);
      reciprocal[2 * g + h] = _mm256_div_pd(_mm256_set1_pd(1.0), divisor[2 * g + h]);
    }
  }
  // The rounds the largest k takes; each lane stops at its own k (a step
  // of 0 bits reduces nothing more).
  const __m256i kMax = _mm256_max_epi32(k[0], k[1]);
  __m128i m = _mm_max_epi32(_mm256_castsi256_si128(kMax), _mm256_extracti128_si256(kMax, 1));
  m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  const int largest = _mm_cvtsi128_si32(m);
  const int rounds = largest <= 27 ? 1 : 1 + (largest - 27 + 49) / 50;
  const __m256d bias = _mm256_set1_pd(0x1p52 + 1023.0);  // s + this: 2^s's exponent field in the low bits
  // The quarters' chains go through the rounds side by side, filling each
  // other's waits: all four where there are sixteen vector registers, two
  // by two on 32-bit x86, which has eight (four chains there spilled the
  // remainders and ran slower).
  constexpr int kChains = sizeof(void*) == 8 ? 4 : 2;
#pragma GCC unroll 1
  for (int first = 0; first < 4; first += kChains) {
    __m256d limit = _mm256_set1_pd(27.0);
    for (int round = 0; round < rounds; ++round) {
#pragma GCC unroll 4
      for (int h = first; h < first + kChains; ++h) {
        const __m256d step = _mm256_min_pd(left[h], limit);
        left[h] = _mm256_sub_pd(left[h], step);
        const __m256d power =
            _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_castpd_si256(_mm256_add_pd(step, bias)), 52));
        const __m256d q = _mm256_round_pd(_mm256_mul_pd(r[h], _mm256_mul_pd(reciprocal[h], power)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        r[h] = _mm256_fnmadd_pd(q, divisor[h], _mm256_mul_pd(r[h], power));
      }
      limit = _mm256_set1_pd(50.0);
    }
  }

  __m256i result[2];
#pragma GCC unroll 1
  for (int g = 0; g < 2; ++g) {
    // r in (−my, my): my added back where it is negative.
    const __m256i whole = _mm256_set_m128i(_mm256_cvttpd_epi32(r[2 * g + 1]), _mm256_cvttpd_epi32(r[2 * g]));
    const __m256i remainder = _mm256_add_epi32(whole, _mm256_and_si256(_mm256_srai_epi32(whole, 31), my[g]));
    // R·2^(ey−150) as a float: normal where its field stays above 0, else
    // the pattern R·2^(ey−1) (below 2^23; a shift of 32 or more gives 0, and
    // such a lane is normal or R = 0 anyway).
    const __m256i normal = _mm256_add_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(remainder)),
                                            _mm256_slli_epi32(_mm256_sub_epi32(ey[g], splat(150)), 23));
    const __m256i below = _mm256_or_si256(_mm256_cmpgt_epi32(splat(0x00800000U), normal),
                                          _mm256_cmpeq_epi32(remainder, _mm256_setzero_si256()));
    const __m256i pattern = _mm256_sllv_epi32(remainder, _mm256_sub_epi32(ey[g], splat(1)));
    const __m256i magnitude =
        _mm256_or_si256(_mm256_blendv_epi8(normal, pattern, below), _mm256_and_si256(smaller[g], ax[g]));
    result[g] = _mm256_or_si256(magnitude, _mm256_and_si256(bx[g], splat(0x80000000U)));
  }
  if (rare != 0) [[unlikely]] {
    // The library's NaN for a zero divisor or an infinite dividend; lanes
    // with a NaN operand from the library itself, from copies of the
    // operands (out may be one of them).
    int library = 0;
    for (int g = 0; g < 2; ++g) {
      const __m256i nan = _mm256_or_si256(_mm256_cmpgt_epi32(ax[g], infinity), _mm256_cmpgt_epi32(ay[g], infinity));
      const __m256i byZero = _mm256_andnot_si256(nan, _mm256_cmpeq_epi32(ay[g], _mm256_setzero_si256()));
      const __m256i ofInfinity = _mm256_andnot_si256(_mm256_or_si256(nan, byZero), _mm256_cmpeq_epi32(ax[g], infinity));
      result[g] = _mm256_blendv_epi8(result[g], splat(kFmodByZeroBits), byZero);
      result[g] = _mm256_blendv_epi8(result[g], splat(kFmodOfInfinityBits), ofInfinity);
      library |= _mm256_movemask_ps(_mm256_castsi256_ps(nan)) << (8 * g);
    }
    if (library != 0) {
      alignas(32) float xl[16], yl[16];
      for (int g = 0; g < 2; ++g) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(xl + 8 * g), bx[g]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(yl + 8 * g), by[g]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * g), result[g]);
      }
      libraryRemainders(xl, yl, out, library);
      return;
    }
  }
  for (int g = 0; g < 2; ++g) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * g), result[g]);
}

}  // namespace qym::volts::avx2

#endif
