// pow(x, y)·tenth rounded to float, four or eight lanes at a time with
// SSE2, giving the bits of single(pow(x, y)·tenth) with the C library's pow,
// or saying that a lane must be computed by the library.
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
// range clear of a rounding boundary take a shorter way (powTimesTenth).
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>

#include "modules/volts/exact_lanes.h"
#include "modules/volts/regular_pow_avx2.h"
#include "modules/volts/static_operands.h"
#include "modules/volts/vector_pow_tables.h"

namespace qym::volts {

// Lanes the four-lane pow and fmod kernels handed to the library, counted
// for the tests (this is touched only on that rare path).
inline std::atomic<std::uint32_t> libraryFallbacks{0};

// The float bits of the library's NaN for an invalid operation without a NaN
// operand: the lanes give exactly these, so that a sample does not depend on
// whether a lane or the library computed it (on how a host slices its
// blocks). Found once, at start-up, by calling the library
// (vector_pow.cpp).
//  - pow of a negative base with a non-integral exponent, times tenth;
//  - pow of a number with the NaN that an invalid operation makes (the root
//    index of a zero), times tenth;
//  - fmod with a zero divisor, and of an infinite dividend.
extern const std::uint32_t kInvalidPowBits;
extern const std::uint32_t kPowOfNaNExponentBits;
extern const std::uint32_t kFmodByZeroBits;
extern const std::uint32_t kFmodOfInfinityBits;

namespace sse {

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

}  // namespace pow_detail

// Two lanes: the float bits in the low two 32-bit lanes, and a bit per lane
// (1, 2) that must come from the library instead.
struct PowPair {
  __m128i bits;
  int undecided;
};

// Any operands, as described at the top; the rare path, out of line.
[[gnu::noinline]] inline PowPair powTimesTenthAnyOperands(__m128d x, __m128d y) {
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

// Four lanes from two pairs each of bases and exponents.
struct PowLanes {
  __m128 value;
  int undecided;  // bit i: lane i must come from the library
};

namespace pow_detail {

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

// The steps of log2Positive and exp2Clamped for regular operands, G groups
// of four lanes side by side: one group's chain of dependent steps is long
// enough to leave most of the processor idle, two interleaved fill it.
template <int G>
[[gnu::always_inline]] inline void regularTimesTenth(const Dwords (&x)[G], const WidePair (&y)[G], WidePair (&v)[G]) {
  using namespace pow_tables;
  static_assert(((kOneBits - kLogOffset) & 0xFFFFFFFFU) == 0 && kLogIndexShift >= 32);
  constexpr int P = 2 * G;  // pairs
  __m128i index[G];
  __m128d z[P], k[P], log[P], t[P], shifted[P], g[P];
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

// clearOfBoundaries (but for the `large` lanes), with the results below the
// normal range decided too where they are clear of the subnormals' rounding
// boundaries, and the lanes far outside the float range decided as well,
// whatever y: v < 2^-152 (t < −149 or so) and v >= 2^129. There |t| is so large against the errors of t, ours
// (2^-50·|t|) and the library's (2^-60·|y|, relative 2^-60/|log2 x| <=
// 2^-33 for x a float or ten times one other than ±1), that the library's
// result too rounds to +0 or +∞. The values of the decided lanes, and a
// bit for each.
struct Decided {
  __m128 value;
  int lanes;
};
[[gnu::noinline]] inline Decided decideWithEnds(const WidePair& v, int large) {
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

// Any operands, four lanes: the rare path, out of line.
[[gnu::noinline]] inline PowLanes anyOperandsFour(const WidePair& x, const WidePair& y) {
  const PowPair low = powTimesTenthAnyOperands(x.low, y.low);
  const PowPair high = powTimesTenthAnyOperands(x.high, y.high);
  return {joinNarrowed(low.bits, high.bits), low.undecided | (high.undecided << 2)};
}

}  // namespace pow_detail

// The sign rules of a negative base on four results of |x|: NaN (the
// library's) where y is not an integer, the sign flipped where it is odd.
[[gnu::noinline]] inline __m128 withSigns(__m128 value, __m128i negative, const WidePair& y) {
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

// G groups of four lanes (bases x, exponents y) into `out`; returns a bit
// per lane (4·group + lane) that must come from the library. Groups of
// regular operands whose results are clear of rounding boundaries (nearly
// all of them) take the short way; the rest are worked out in full.
template <int G>
[[gnu::always_inline]] inline int powTimesTenth(const WidePair (&x)[G], const WidePair (&y)[G], __m128 (&out)[G]) {
  using namespace pow_detail;
  Dwords xDwords[G];
  __m128i negative[G];
  int regular = 15, anyNegative = 0, large[G];
  for (int q = 0; q < G; ++q) {
    xDwords[q] = dwordsOf(x[q]);
    negative[q] = _mm_srai_epi32(xDwords[q].high, 31);
    anyNegative |= _mm_movemask_ps(_mm_castsi128_ps(negative[q]));
    xDwords[q].high = _mm_and_si128(xDwords[q].high, splat32(0x7FFFFFFFU));
    regular &= regularLanes(xDwords[q], y[q]);
    large[q] = largeExponentLanes(y[q]);
  }
  if (regular == 15) [[likely]] {
    WidePair v[G];
    int clear = 15;
    bool inAvx2 = false;  // the eight-lane form only: the AVX2 way takes two groups
    if constexpr (G == 2) {
      inAvx2 = avx2::kAvailable;
      if (inAvx2) {
        const int bits = avx2::regularTimesTenthEight(x, y, v);
        for (int q = 0; q < G; ++q) clear &= (bits >> (4 * q)) & ~large[q];
      }
    }
    if (!inAvx2) {
      regularTimesTenth(xDwords, y, v);
      for (int q = 0; q < G; ++q) clear &= clearOfBoundaries(v[q]) & ~large[q];
    }
    if (clear == 15) [[likely]] {
      for (int q = 0; q < G; ++q) out[q] = _mm_movelh_ps(_mm_cvtpd_ps(v[q].low), _mm_cvtpd_ps(v[q].high));
      if (anyNegative != 0) {
        for (int q = 0; q < G; ++q) out[q] = withSigns(out[q], negative[q], y[q]);
      }
      return 0;
    }
    // Results far below or above the float range (a decaying signal's
    // powers) are decided too: +0 and +∞, given without a conversion that
    // would underflow.
    Decided decided[G];
    int all = 15;
    for (int q = 0; q < G; ++q) {
      decided[q] = decideWithEnds(v[q], large[q]);
      all &= decided[q].lanes;
    }
    if (all == 15) {
      for (int q = 0; q < G; ++q) out[q] = decided[q].value;
      if (anyNegative != 0) {
        for (int q = 0; q < G; ++q) out[q] = withSigns(out[q], negative[q], y[q]);
      }
      return 0;
    }
  }
  int undecided = 0;
  for (int q = 0; q < G; ++q) {
    const PowLanes lanes = anyOperandsFour(x[q], y[q]);
    out[q] = lanes.value;
    undecided |= lanes.undecided << (4 * q);
  }
  return undecided;
}

// Eight lanes, out of line: the one copy of the lanes' code that the twelve
// pow and root kernels share (vector_pow.cpp).
int powTimesTenthEight(const WidePair (&x)[2], const WidePair (&y)[2], __m128 (&out)[2]);

inline WidePair timesTen(const WidePair& x) {
  const __m128d ten = _mm_set1_pd(10.0);
  return {_mm_mul_pd(x.low, ten), _mm_mul_pd(x.high, ten)};
}

inline WidePair widenStatic(float x) { return {_mm_set1_pd(wide(x)), _mm_set1_pd(wide(x))}; }

// Samples c[i] whose bit i is set in `undecided`, replaced by
// `definition(i)` (the cell computed by the library). Not inlined: it is the
// rare path.
template <class Definition>
[[gnu::noinline, gnu::cold]] void patchUndecided(float* c, int undecided, Definition definition) {
  for (int i = 0; undecided != 0; ++i, undecided >>= 1) {
    if ((undecided & 1) != 0) {
      c[i] = definition(i);
      libraryFallbacks.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

// Stores G groups of four lanes at c, the undecided ones patched first:
// C's buffer may be an input's (a host may process in place), so nothing is
// stored before every input sample of the group has been read.
template <int G, class Definition>
[[gnu::always_inline]] inline void storeDecided(float* c, const __m128 (&out)[G], int undecided,
                                                Definition definition) {
  if (undecided != 0) [[unlikely]] {
    alignas(16) float patched[4 * G];
    for (int q = 0; q < G; ++q) _mm_store_ps(patched + 4 * q, out[q]);
    patchUndecided(patched, undecided, definition);
    for (int q = 0; q < G; ++q) _mm_storeu_ps(c + 4 * q, _mm_load_ps(patched + 4 * q));
    return;
  }
  for (int q = 0; q < G; ++q) _mm_storeu_ps(c + 4 * q, out[q]);
}

// The same for four lanes held in a register (the four-lane loops store).
template <class Definition>
[[gnu::always_inline]] inline __m128 decided(const PowLanes& lanes, Definition definition) {
  if (lanes.undecided == 0) [[likely]]
    return lanes.value;
  alignas(16) float out[4];
  _mm_store_ps(out, lanes.value);
  patchUndecided(out, lanes.undecided, definition);
  return _mm_load_ps(out);
}

}  // namespace sse
}  // namespace qym::volts

#endif
