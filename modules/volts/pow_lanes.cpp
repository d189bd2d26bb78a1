// The pow lanes' regular way and the eight-lane entry that the twelve pow
// and root kernels share: one copy of the lanes' code in the module file.
// The analysis behind the margins is in pow_lane_steps.h.
#include "modules/volts/pow_lanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "modules/volts/avx2_pow_regular.h"
#include "modules/volts/pow_lane_steps.h"

namespace qym::volts::sse {
namespace pow_detail {
namespace {

// The steps of log2Positive and exp2Clamped for regular operands, G groups
// of four lanes side by side: one group's chain of dependent steps is long
// enough to leave most of the processor idle, two interleaved fill it.
// First log2 |x| for each pair of lanes ...
template <int G>
[[gnu::always_inline]] inline void regularLogs(const Dwords (&x)[G], __m128d (&log)[2 * G]) {
  using namespace pow_tables;
  static_assert(((kOneBits - kLogOffset) & 0xFFFFFFFFU) == 0 && kLogIndexShift >= 32);
  constexpr int P = 2 * G;  // pairs
  __m128i index[G];
  __m128d z[P], k[P];
  for (int q = 0; q < G; ++q) {
    const __m128i u = _mm_add_epi32(x[q].high, splat32(static_cast<std::uint32_t>((kOneBits - kLogOffset) >> 32)));
    const __m128i kField = _mm_and_si128(u, splat32(0xFFF00000U));
    const __m128i kInt = _mm_sub_epi32(_mm_srli_epi32(u, 20), splat32(1023));
    const __m128i zHigh = _mm_add_epi32(_mm_sub_epi32(x[q].high, kField), splat32(0x3FF00000U));
    z[2 * q] = _mm_castsi128_pd(_mm_unpacklo_epi32(x[q].low, zHigh));
    z[2 * q + 1] = _mm_castsi128_pd(_mm_unpackhi_epi32(x[q].low, zHigh));
    k[2 * q] = _mm_cvtepi32_pd(kInt);
    k[2 * q + 1] = _mm_cvtepi32_pd(_mm_shuffle_epi32(kInt, _MM_SHUFFLE(1, 0, 3, 2)));
    index[q] = _mm_and_si128(_mm_srli_epi32(u, kLogIndexShift - 32), splat32(kLogEntries - 1U));
  }
  for (int p = 0; p < P; ++p) {
    const Entries e = entries(lane16(index[p / 2], 2 * (p % 2)), lane16(index[p / 2], 2 * (p % 2) + 1));
    const __m128d r = _mm_sub_pd(_mm_mul_pd(z[p], e.reciprocal), splat<bitsOf(1.0)>());
    log[p] = _mm_add_pd(_mm_add_pd(k[p], e.logHi), _mm_add_pd(e.logLo, series6(r, kLogPoly)));
  }
}

// ... then 2^(y·log2 |x|)·tenth from those logs.
template <int G>
[[gnu::always_inline]] inline void expTimesTenth(const __m128d (&log)[2 * G], const WidePair (&y)[G],
                                                 WidePair (&v)[G]) {
  using namespace pow_tables;
  constexpr int P = 2 * G;  // pairs
  __m128d t[P], shifted[P], g[P];
  for (int p = 0; p < P; ++p) {
    const __m128d yp = p % 2 == 0 ? y[p / 2].low : y[p / 2].high;
    t[p] = _mm_min_pd(_mm_max_pd(_mm_mul_pd(yp, log[p]), splat<bitsOf(-kClamp)>()), splat<bitsOf(kClamp)>());
    shifted[p] = _mm_add_pd(_mm_mul_pd(t[p], splat<bitsOf(double{kExpEntries})>()), splat<bitsOf(kRoundingShifter)>());
    const __m128d nearest = _mm_sub_pd(shifted[p], splat<bitsOf(kRoundingShifter)>());
    g[p] = _mm_sub_pd(t[p], _mm_mul_pd(nearest, splat<bitsOf(1.0 / kExpEntries)>()));
  }
  for (int q = 0; q < G; ++q) {
    // n = round(64·t) is the low dword of the shifted sum (two's complement).
    const __m128i n = dwordsOf({shifted[2 * q], shifted[2 * q + 1]}).low;
    const __m128i j = _mm_and_si128(n, splat32(kExpEntries - 1U));
    const __m128i m = _mm_slli_epi32(_mm_andnot_si128(splat32(kExpEntries - 1U), n), 20 - 6);  // floor(n/64)·2^20
    __m128d out[2];
    for (int half = 0; half < 2; ++half) {
      const int p = 2 * q + half;
      const __m128d entry = _mm_loadh_pd(_mm_load_sd(&kExp[lane16(j, 2 * half)]), &kExp[lane16(j, 2 * half + 1)]);
      const __m128d fraction = _mm_add_pd(entry, _mm_mul_pd(entry, series4(g[p], kExpPoly)));
      const __m128i scale =
          half == 0 ? _mm_unpacklo_epi32(_mm_setzero_si128(), m) : _mm_unpackhi_epi32(_mm_setzero_si128(), m);
      out[half] =
          _mm_mul_pd(_mm_castsi128_pd(_mm_add_epi32(_mm_castpd_si128(fraction), scale)), splat<bitsOf(wide(kTenth))>());
    }
    v[q] = {out[0], out[1]};
  }
}

template <int G>
[[gnu::always_inline]] inline void regularTimesTenth(const Dwords (&x)[G], const WidePair (&y)[G], WidePair (&v)[G]) {
  __m128d log[2 * G];
  regularLogs(x, log);
  expTimesTenth(log, y, v);
}

}  // namespace
}  // namespace pow_detail

using namespace pow_detail;

int regularTimesTenthEight(const WidePair (&x)[2], const WidePair (&y)[2], WidePair (&v)[2]) {
  Dwords dwords[2];
  for (int q = 0; q < 2; ++q) {
    dwords[q] = dwordsOf(x[q]);
    dwords[q].high = _mm_and_si128(dwords[q].high, splat32(0x7FFFFFFFU));
  }
  regularTimesTenth<2>(dwords, y, v);
  return clearOfBoundaries(v[0]) | (clearOfBoundaries(v[1]) << 4);
}

namespace {

// The regular way's results v of two groups, `clear` the lanes clear of a
// rounding boundary, into `out` with a negative base's signs: true where
// every lane is decided so, false (and `out` unfinished) where one is not.
[[gnu::always_inline]] inline bool decideRegular(const WidePair (&v)[2], int clear, const int (&large)[2],
                                                 const __m128i (&negative)[2], int anyNegative, const WidePair (&y)[2],
                                                 __m128 (&out)[2]) {
  if (clear == 15) [[likely]] {
    for (int q = 0; q < 2; ++q) out[q] = _mm_movelh_ps(_mm_cvtpd_ps(v[q].low), _mm_cvtpd_ps(v[q].high));
  } else {
    // Results far below or above the float range (a decaying signal's
    // powers) are decided too: +0 and +∞, given without a conversion that
    // would underflow.
    Decided decided[2];
    int all = 15;
    for (int q = 0; q < 2; ++q) {
      decided[q] = decideWithEnds(v[q], large[q]);
      all &= decided[q].lanes;
    }
    if (all != 15) return false;
    for (int q = 0; q < 2; ++q) out[q] = decided[q].value;
  }
  if (anyNegative != 0) {
    for (int q = 0; q < 2; ++q) out[q] = withSigns(out[q], negative[q], y[q]);
  }
  return true;
}

// Every lane worked out in full; a bit per lane that must come from the
// library.
[[gnu::always_inline]] inline int anyOperandsEight(const WidePair (&x)[2], const WidePair (&y)[2], __m128 (&out)[2]) {
  int undecided = 0;
  for (int q = 0; q < 2; ++q) {
    const PowLanes lanes = anyOperandsFour(x[q], y[q]);
    out[q] = lanes.value;
    undecided |= lanes.undecided << (4 * q);
  }
  return undecided;
}

}  // namespace

// Groups of regular operands whose results are clear of rounding boundaries
// (nearly all of them) take the short way; the rest are worked out in full.
int powTimesTenthEight(const WidePair (&x)[2], const WidePair (&y)[2], __m128 (&out)[2]) {
  Dwords xDwords[2];
  __m128i negative[2];
  int regular = 15, anyNegative = 0, large[2];
  for (int q = 0; q < 2; ++q) {
    xDwords[q] = dwordsOf(x[q]);
    negative[q] = _mm_srai_epi32(xDwords[q].high, 31);
    anyNegative |= _mm_movemask_ps(_mm_castsi128_ps(negative[q]));
    xDwords[q].high = _mm_and_si128(xDwords[q].high, splat32(0x7FFFFFFFU));
    regular &= regularLanes(xDwords[q], y[q]);
    large[q] = largeExponentLanes(y[q]);
  }
  if (regular == 15) [[likely]] {
    WidePair v[2];
    int clear = 15;
    if (avx2::enabled) {
      const int bits = avx2::regularTimesTenthEight(x, y, v);
      for (int q = 0; q < 2; ++q) clear &= (bits >> (4 * q)) & ~large[q];
    } else {
      regularTimesTenth(xDwords, y, v);
      for (int q = 0; q < 2; ++q) clear &= clearOfBoundaries(v[q]) & ~large[q];
    }
    if (decideRegular(v, clear, large, negative, anyNegative, y, out)) return 0;
  }
  return anyOperandsEight(x, y, out);
}

StaticBase staticBase(double x) {
  StaticBase base;
  base.x = {_mm_set1_pd(x), _mm_set1_pd(x)};
  const Dwords dwords = dwordsOf(base.x);
  base.negative = _mm_srai_epi32(dwords.high, 31);
  const Dwords magnitude = {_mm_and_si128(dwords.high, splat32(0x7FFFFFFFU)), dwords.low};
  base.high = magnitude.high;
  base.low = magnitude.low;
  // The regular way's log2 |x| wherever x is finite and nonzero (any finite
  // y will do for the test of x; the exponents are tested per group).
  const __m128d anyExponent = _mm_setzero_pd();
  base.regular = regularLanes(magnitude, {anyExponent, anyExponent}) == 15;
  const Dwords lanes[1] = {magnitude};
  __m128d log[2];
  regularLogs<1>(lanes, log);
  base.log = log[0];
  return base;
}

// As powTimesTenthEight, with the base's log2 found once.
int powTimesTenthEightOfStaticBase(const StaticBase& base, const WidePair (&y)[2], __m128 (&out)[2]) {
  const WidePair x[2] = {base.x, base.x};
  if (base.regular) [[likely]] {
    const Dwords magnitude = {base.high, base.low};
    int regular = 15, large[2];
    for (int q = 0; q < 2; ++q) {
      regular &= regularLanes(magnitude, y[q]);
      large[q] = largeExponentLanes(y[q]);
    }
    if (regular == 15) [[likely]] {
      WidePair v[2];
      int clear = 15;
      if (avx2::enabled) {
        const int bits = avx2::expTimesTenthEight(base.log, y, v);
        for (int q = 0; q < 2; ++q) clear &= (bits >> (4 * q)) & ~large[q];
      } else {
        const __m128d log[4] = {base.log, base.log, base.log, base.log};
        expTimesTenth<2>(log, y, v);
        for (int q = 0; q < 2; ++q) clear &= clearOfBoundaries(v[q]) & ~large[q];
      }
      const __m128i negative[2] = {base.negative, base.negative};
      if (decideRegular(v, clear, large, negative, _mm_movemask_epi8(base.negative), y, out)) return 0;
    }
  }
  return anyOperandsEight(x, y, out);
}

namespace {
// A double's high and low dwords, and a double from them, through the SSE
// registers (no store to memory and load back, and no 64-bit integer
// arithmetic, which 32-bit x86 would do in pairs of registers).
std::uint32_t highOf(double d) {
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_epi64(_mm_castpd_si128(_mm_set_sd(d)), 32)));
}
std::uint32_t lowOf(double d) { return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_castpd_si128(_mm_set_sd(d)))); }
double fromDwords(std::uint32_t high, std::uint32_t low) {
  const __m128i pair = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<std::int32_t>(low)),
                                          _mm_cvtsi32_si128(static_cast<std::int32_t>(high)));
  return _mm_cvtsd_f64(_mm_castsi128_pd(pair));
}
}  // namespace

// The regular way's steps for one lane, on its dwords as the groups take
// them; the same operations in the same order, so the same values, but for
// 2^floor(n/64), which multiplies here instead of being added to the
// exponent field (exact either way: the product stays in the normal range).
bool powTimesTenthOne(double x, double y, float& out) {
  using namespace pow_tables;
  const std::uint32_t xHigh = highOf(x);
  // x > 0 finite (its high dword in (0, 0x7FF00000) as the groups test it)
  // and |y| < 2^20.
  if (xHigh - 1U >= 0x7FF00000U - 1U || !(std::fabs(y) < kRegularExponentBound)) return false;
  const std::uint32_t u = xHigh + static_cast<std::uint32_t>((kOneBits - kLogOffset) >> 32);
  const double z = fromDwords(xHigh - (u & 0xFFF00000U) + 0x3FF00000U, lowOf(x));
  const double k = static_cast<double>(static_cast<std::int32_t>(u >> 20) - 1023);
  const LogEntry& e = kLog[(u >> (kLogIndexShift - 32)) & (kLogEntries - 1U)];
  const double r = z * static_cast<double>(e.c) - 1.0;
  const auto& l = kLogPoly;
  const double r2 = r * r, r4 = r2 * r2;
  const double p = r * (((l[0].lanes[0] + l[1].lanes[0] * r) + r2 * (l[2].lanes[0] + l[3].lanes[0] * r)) +
                        r4 * (l[4].lanes[0] + l[5].lanes[0] * r));
  const double log = (k + e.logHi) + (static_cast<double>(e.logLo) + p);
  const double t = std::min(std::max(y * log, -kClamp), kClamp);
  const double shifted = t * double{kExpEntries} + kRoundingShifter;
  const double g = t - (shifted - kRoundingShifter) * (1.0 / kExpEntries);
  const std::uint32_t n = lowOf(shifted);  // round(64·t), two's complement
  const double entry = kExp[n & (kExpEntries - 1U)];
  const auto& q = kExpPoly;
  const double g2 = g * g;
  const double fraction =
      entry + entry * (g * ((q[0].lanes[0] + q[1].lanes[0] * g) + g2 * (q[2].lanes[0] + q[3].lanes[0] * g)));
  const auto m = static_cast<std::int32_t>(n & ~std::uint32_t{kExpEntries - 1U}) / kExpEntries;
  const double v = fraction * fromDwords(static_cast<std::uint32_t>(m + 1023) << 20, 0) * wide(kTenth);
  // clearOfBoundaries for this lane.
  constexpr auto kSlack = static_cast<std::int32_t>(kRegularMargin * 0x1p53) + 16;
  const std::uint32_t vHigh = highOf(v);
  const std::int32_t fromHalfway = static_cast<std::int32_t>(lowOf(v) & 0x1FFFFFFFU) - (1 << 28);
  if (vHigh <= 0x380FFFFFU || vHigh >= 0x47F00000U || (fromHalfway > -kSlack && fromHalfway < kSlack)) return false;
  out = single(v);
  return true;
}

}  // namespace qym::volts::sse

#endif
