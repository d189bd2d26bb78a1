// The steps of the pow lanes (pow_lanes.h), shared by their regular way,
// their way for special operands and the regular way's AVX2 form: constants,
// the series, the table entries and the tests that sort lanes. Internal to
// the pow lanes and their tests.
//
// How the lanes reach the library's bits:
//
// The kernels' cells round pow's double result, times the double tenth, to
// float. That rounding is monotonic in pow's result, so if the library's
// result is known to lie in [P(1 − M), P(1 + M)] and both ends round to the
// same float, that float is the cell's value whatever the library returned.
// P is our own evaluation and M covers its error and the library's; the
// figures come from bench/pow_accuracy.cpp (10^7 arguments of the kernels'
// kind: bases a float or ten times one, many near 1, exponents giving
// |y·log2 x| up to 180, against the x87's powl):
//
//  - Ours: below 2^-40.4·|y·log2 x|/150 relative by the analysis below
//    (the log's series dominates); measured worst 2^-40.85 for
//    |y·log2 x| <= 150.
//  - glibc's pow (x86-64, i386): correctly rounded on every argument
//    measured, so within 2^-53.
//  - MinGW-w64's pow (32-bit Windows, at the x87's 64-bit precision the
//    kernels set): far less accurate for bases near 1, as if log2 x were
//    formed with an absolute error of 2^-64: measured worst 2^-36.0
//    relative, and (error − 2^-52)/|y| at most 2^-63.2 on every argument.
//  - So M = 2^-34 + |y|·2^-56: 2^6 times our worst figure and 2^7 times
//    MinGW's in both terms. A lane needs the library when its interval
//    straddles a rounding boundary of the float result, for ordinary
//    exponents with probability about 2·M·2^24 = 2^-9 per sample.
//
// The evaluation, for x > 0 with at most 29 significant bits (a float, or a
// float times ten, as in every cell) and finite y:
//  1. x = 2^k·z with z in [0.705, 1.410), and z's leading bits pick one of
//     128 entries c ≈ 1/z (a float; 1 where z = 1 lies), so that r = z·c − 1
//     is exact (z·c has at most 53 bits, and is near 1) and |r| <= 2^-8.
//  2. log2 x = (k + Thi) + (Tlo + p(r)), T = −log2 c in two parts and p the
//     series of log2(1 + r) to r^6: relative error 2^-50.8 from the series,
//     a few 2^-53 from the roundings, even for x near 1 (entry c = 1:
//     k = Thi = Tlo = 0, and p has no cancellation).
//  3. t = y·log2 x, one more rounding, so |error| <= about 2^-50·|t|.
//     t is clamped to ±1000: beyond that the cell is ±0 or ±∞ either way
//     (2^-1000·tenth rounds to 0 in float, 2^1000 to ∞), and no double below
//     the normal range is ever formed.
//  4. 2^t = 2^m·2^(j/64)·2^g with g in [−1/128, 1/128], a table of 2^(j/64)
//     (rounded to nearest) and the series of 2^g − 1 to g^4 (truncation
//     below 2^-44): relative error about 2^-44.
//  So the result's relative error is about ln2·2^-50·|t| + 2^-44, below
//  2^-43 for |t| <= 150, the range where the float result is neither 0
//  nor ∞.
//
// Special operands, as C's pow defines them:
//  - x < 0, finite: y an integer gives ±pow(|x|, y), with the sign of x for
//    odd y; otherwise the library's NaN for it (found once, by calling it).
//  - x = ±0: 1 for y = 0, ±0 for y > 0 and ±∞ for y < 0, the sign that of x
//    for odd integral y, + otherwise.
//  - y the NaN of an invalid operation (what a zero root index gives), x
//    not a NaN: 1 for x = 1, else the library's NaN for such a y (found once,
//    by calling it).
//  - x = ±∞ or NaN, y = ±∞ or another NaN: the library.
// Lanes with no special operand, |y| < 2^20 and a result within the float
// range clear of a rounding boundary take a shorter way (the regular way,
// pow_lanes.cpp); the rest are worked out in full (pow_edge_operands.cpp).
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <bit>
#include <cstdint>

#include "modules/volts/lanes_exact_conversion.h"
#include "modules/volts/pow_tables.h"
#include "modules/volts/static_operands.h"

namespace qym::volts::sse {

namespace pow_detail {
// The margin of a lane with exponent y: kMargin + |y|·kMarginPerExponent.
inline constexpr double kMargin = 0x1p-34;
inline constexpr double kMarginPerExponent = 0x1p-56;
// Regular lanes have |y| below this, and share the margin at that bound.
inline constexpr double kRegularExponentBound = 0x1p20;
inline constexpr double kRegularMargin = kMargin + kRegularExponentBound * kMarginPerExponent;
// The same relative to a result below the normal range, with room for our
// last roundings.
inline constexpr double kSubnormalMargin = kRegularMargin + 0x1p-48;
inline constexpr double kClamp = 1000.0;
inline constexpr double kTwoTo52 = 0x1p52;
inline constexpr double kRoundingShifter = 0x1.8p52;  // 1.5·2^52: x + it rounds x to an integer
inline constexpr std::uint64_t kExponentField = 0x7FF0000000000000ULL;
inline constexpr std::uint64_t kOneBits = 0x3FF0000000000000ULL;
inline constexpr std::uint64_t kShifterBits = 0x4330000000000000ULL;  // 2^52
inline constexpr std::uint64_t kMagnitude = 0x7FFFFFFFFFFFFFFFULL;
inline constexpr std::uint64_t kSign = 0x8000000000000000ULL;
// The NaN an invalid SSE operation makes, widened to double.
inline constexpr std::uint64_t kDefaultNaNBits = 0xFFF8000000000000ULL;

// Constants in both lanes, as one aligned 16-byte load each. Left to
// itself GCC rebuilds each such constant from a scalar (a load and a
// shuffle) wherever it is used, which in these lanes costs a tenth of the
// time; the empty asm hides the value, so the load stays a load.
template <class T>
[[gnu::always_inline]] inline __m128i loadHidden(const T (&lanes)[2]) {
  __m128i v;
  asm("movdqa %1, %0" : "=x"(v) : "m"(lanes));
  return v;
}
template <std::uint64_t Bits>
[[gnu::always_inline]] inline __m128i splatInt() {
  alignas(16) static constexpr std::uint64_t lanes[2] = {Bits, Bits};
  return loadHidden(lanes);
}
template <std::uint64_t Bits>
[[gnu::always_inline]] inline __m128d splat() {
  return _mm_castsi128_pd(splatInt<Bits>());
}
// A double constant's bits, for splat: a double is no template argument to
// every compiler we build with.
constexpr std::uint64_t bitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }

// r·(k[0] + k[1]·r + ... + k[5]·r^5) and g·(k[0] + ... + k[3]·g^3), by
// Estrin's scheme: the terms are formed side by side, which halves the
// dependency chain of Horner's (the pow lanes are bound by its latency).
[[gnu::always_inline]] inline __m128d series6(__m128d r, const pow_tables::Coefficient (&k)[6]) {
  const __m128d r2 = _mm_mul_pd(r, r);
  const __m128d r4 = _mm_mul_pd(r2, r2);
  const __m128d p01 =
      _mm_add_pd(_mm_castsi128_pd(loadHidden(k[0].lanes)), _mm_mul_pd(_mm_castsi128_pd(loadHidden(k[1].lanes)), r));
  const __m128d p23 =
      _mm_add_pd(_mm_castsi128_pd(loadHidden(k[2].lanes)), _mm_mul_pd(_mm_castsi128_pd(loadHidden(k[3].lanes)), r));
  const __m128d p45 =
      _mm_add_pd(_mm_castsi128_pd(loadHidden(k[4].lanes)), _mm_mul_pd(_mm_castsi128_pd(loadHidden(k[5].lanes)), r));
  return _mm_mul_pd(r, _mm_add_pd(_mm_add_pd(p01, _mm_mul_pd(r2, p23)), _mm_mul_pd(r4, p45)));
}
[[gnu::always_inline]] inline __m128d series4(__m128d g, const pow_tables::Coefficient (&k)[4]) {
  const __m128d g2 = _mm_mul_pd(g, g);
  const __m128d p01 =
      _mm_add_pd(_mm_castsi128_pd(loadHidden(k[0].lanes)), _mm_mul_pd(_mm_castsi128_pd(loadHidden(k[1].lanes)), g));
  const __m128d p23 =
      _mm_add_pd(_mm_castsi128_pd(loadHidden(k[2].lanes)), _mm_mul_pd(_mm_castsi128_pd(loadHidden(k[3].lanes)), g));
  return _mm_mul_pd(g, _mm_add_pd(p01, _mm_mul_pd(g2, p23)));
}

// Two entries of the log table, their fields in double lanes.
struct Entries {
  __m128d reciprocal, logHi, logLo;
};
[[gnu::always_inline]] inline Entries entries(int i0, int i1) {
  using namespace pow_tables;
  const __m128d e0 = _mm_load_pd(&kLog[i0].logHi), e1 = _mm_load_pd(&kLog[i1].logHi);
  const __m128 floats = _mm_castpd_ps(_mm_unpackhi_pd(e0, e1));                    // c0, lo0, c1, lo1
  const __m128 ordered = _mm_shuffle_ps(floats, floats, _MM_SHUFFLE(3, 1, 2, 0));  // c0, c1, lo0, lo1
  return {_mm_cvtps_pd(ordered), _mm_unpacklo_pd(e0, e1), _mm_cvtps_pd(_mm_movehl_ps(ordered, ordered))};
}

// log2 x for x > 0 as in steps 1 and 2; x's bits, so that its sign is ignored.
[[gnu::always_inline]] inline __m128d log2Positive(__m128i xBits) {
  using namespace pow_tables;
  // u's exponent field is k + 1023; below it, z's leading bits pick the entry.
  const __m128i u = _mm_add_epi64(xBits, splatInt<kOneBits - kLogOffset>());
  const __m128i kField = _mm_and_si128(u, splatInt<kExponentField>());
  const __m128d z = _mm_castsi128_pd(_mm_add_epi64(_mm_sub_epi64(xBits, kField), splatInt<kOneBits>()));
  const __m128d k = _mm_sub_pd(_mm_castsi128_pd(_mm_or_si128(_mm_srli_epi64(u, 52), splatInt<kShifterBits>())),
                               splat<bitsOf(kTwoTo52 + 1023.0)>());
  const __m128i index = _mm_and_si128(_mm_srli_epi64(u, kLogIndexShift), splatInt<kLogEntries - 1U>());
  const Entries e = entries(_mm_cvtsi128_si32(index), _mm_cvtsi128_si32(_mm_unpackhi_epi64(index, index)));
  const __m128d r = _mm_sub_pd(_mm_mul_pd(z, e.reciprocal), splat<bitsOf(1.0)>());
  const __m128d p = series6(r, kLogPoly);
  return _mm_add_pd(_mm_add_pd(k, e.logHi), _mm_add_pd(e.logLo, p));
}

// 2^t for |t| <= kClamp, as in step 4.
[[gnu::always_inline]] inline __m128d exp2Clamped(__m128d t) {
  using namespace pow_tables;
  const __m128d scaled = _mm_mul_pd(t, splat<bitsOf(double{kExpEntries})>());
  const __m128d shifted = _mm_add_pd(scaled, splat<bitsOf(kRoundingShifter)>());
  const __m128d nearest = _mm_sub_pd(shifted, splat<bitsOf(kRoundingShifter)>());  // round(64·t)
  const __m128d g = _mm_sub_pd(t, _mm_mul_pd(nearest, splat<bitsOf(1.0 / kExpEntries)>()));
  const __m128i n = _mm_sub_epi64(_mm_castpd_si128(shifted), _mm_castpd_si128(splat<bitsOf(kRoundingShifter)>()));
  const __m128i j = _mm_and_si128(n, splatInt<kExpEntries - 1U>());
  const __m128d entry =
      _mm_loadh_pd(_mm_load_sd(&kExp[_mm_cvtsi128_si32(j)]), &kExp[_mm_cvtsi128_si32(_mm_unpackhi_epi64(j, j))]);
  const __m128d fraction = _mm_add_pd(entry, _mm_mul_pd(entry, series4(g, kExpPoly)));
  // 2^m with m = floor(n/64), added to the exponent field: the product stays
  // in the normal range (|m| <= 1001).
  const __m128i m = _mm_slli_epi64(_mm_andnot_si128(splatInt<kExpEntries - 1U>(), n), 52 - 6);
  return _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(fraction), m));
}

inline __m128d select(__m128d mask, __m128d yes, __m128d no) {
  return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}

// Four lanes from two pairs each of bases and exponents.
struct PowLanes {
  __m128 value;
  int undecided;  // bit i: lane i must come from the library
};

// The regular path works on a group of four lanes at once wherever integer
// work on the bit patterns is involved: the high and the low dwords of the
// four doubles of a WidePair, each in one register, in lane order.
struct Dwords {
  __m128i high, low;
};
[[gnu::always_inline]] inline Dwords dwordsOf(const WidePair& x) {
  const __m128 low = _mm_castpd_ps(x.low), high = _mm_castpd_ps(x.high);
  return {_mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1))),
          _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)))};
}
[[gnu::always_inline]] inline __m128i splat32(std::uint32_t bits) {
  return _mm_set1_epi32(static_cast<std::int32_t>(bits));
}
[[gnu::always_inline]] inline int lane16(__m128i x, int lane) {
  switch (lane) {
    case 0: return _mm_extract_epi16(x, 0);
    case 1: return _mm_extract_epi16(x, 2);
    case 2: return _mm_extract_epi16(x, 4);
    default: return _mm_extract_epi16(x, 6);
  }
}

// x > 0 finite and |y| < 2^20 (operands that need no special rule besides
// a negative base's sign, and
// whose margin is at most kRegularMargin), for x a float or ten times one
// (so never a subnormal double). From the high dwords: x's as a signed
// integer is in (0, 0x7FF00000), |y|'s below the pattern of 2^20. A bit per
// lane.
[[gnu::always_inline]] inline int regularLanes(const Dwords& x, const WidePair& y) {
  const __m128i yHigh = dwordsOf(y).high;
  const __m128i positiveFinite =
      _mm_and_si128(_mm_cmpgt_epi32(x.high, _mm_setzero_si128()), _mm_cmplt_epi32(x.high, splat32(0x7FF00000U)));
  // (x is given as |x|: the sign is applied afterwards, see withSigns.)
  const __m128i finite = _mm_cmplt_epi32(_mm_and_si128(yHigh, splat32(0x7FFFFFFFU)), splat32(0x7FF00000U));
  return _mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(positiveFinite, finite)));
}

// Lanes with |y| >= 2^20, whose margin exceeds kRegularMargin: the short way
// decides them only where the result is far outside the float range.
[[gnu::always_inline]] inline int largeExponentLanes(const WidePair& y) {
  static_assert(kRegularExponentBound == 0x1p20);
  const __m128i yHigh = dwordsOf(y).high;
  const __m128i large = _mm_cmpgt_epi32(_mm_and_si128(yHigh, splat32(0x7FFFFFFFU)), splat32(0x412FFFFFU));
  return _mm_movemask_ps(_mm_castsi128_ps(large));
}

// Lanes of v whose float rounding is decided without forming the interval:
// v is in the normal float range and its bits below the float's precision
// (29 of them) are farther than kRegularMargin·2^53 units of v's last place,
// plus a few for the roundings of v, from the halfway pattern 2^28. Within the
// binade of v the interval of the margin spans at most that many units, and
// across a power of two no halfway point lies near. A bit per lane.
[[gnu::always_inline]] inline int clearOfBoundaries(const WidePair& v) {
  constexpr auto kSlack = static_cast<std::int32_t>(kRegularMargin * 0x1p53) + 16;
  const Dwords bits = dwordsOf(v);
  const __m128i fromHalfway = _mm_sub_epi32(_mm_and_si128(bits.low, splat32(0x1FFFFFFFU)), splat32(1U << 28));
  const __m128i near = _mm_and_si128(_mm_cmpgt_epi32(fromHalfway, _mm_set1_epi32(-kSlack)),
                                     _mm_cmplt_epi32(fromHalfway, _mm_set1_epi32(kSlack)));
  // 2^-126 <= v < 2^128, v positive: the high dword between those patterns.
  const __m128i inRange =
      _mm_and_si128(_mm_cmpgt_epi32(bits.high, splat32(0x380FFFFFU)), _mm_cmplt_epi32(bits.high, splat32(0x47F00000U)));
  return _mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(near, inRange)));
}

// Values of four lanes decided, and a bit for each (see decideWithEnds).
struct Decided {
  __m128 value;
  int lanes;
};

// The rare paths, out of line (pow_edge_operands.cpp).
//  - decideWithEnds: clearOfBoundaries (but for the `large` lanes), with
//    the results below the normal range and far outside the float range
//    decided too.
//  - anyOperandsFour: four lanes of any operands, worked out in full.
//  - withSigns: a negative base's sign rules on four results of |x|.
Decided decideWithEnds(const WidePair& v, int large);
PowLanes anyOperandsFour(const WidePair& x, const WidePair& y);
__m128 withSigns(__m128 value, __m128i negative, const WidePair& y);

}  // namespace pow_detail

// The regular way of two groups of four lanes (x > 0 finite, its sign
// ignored, |y| < 2^20) in SSE2: v = pow(|x|, y)·tenth, and a bit per lane
// (4·group + lane) clear of the float's rounding boundaries in the normal
// range. The AVX2 form (avx2_pow_regular.h) gives the same values and bits.
int regularTimesTenthEight(const WidePair (&x)[2], const WidePair (&y)[2], WidePair (&v)[2]);

}  // namespace qym::volts::sse

#endif
