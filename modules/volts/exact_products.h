// Products of four floats that never hand a subnormal to the processor's
// floating-point unit. Many processors take a microcode path, tens to
// hundreds of times slower, whenever an SSE multiplication or conversion
// reads a subnormal operand or makes a subnormal (or underflowing) result,
// and flush-to-zero would change the results. So the lanes that come near
// the bottom of the float range are found with integer tests on the bit
// patterns before any floating-point operation sees them, and computed
// through integers instead:
//  - a subnormal float is its significand times 2^-149, an integer whose
//    conversion to double and scaling by 2^-149 are exact and normal;
//  - a double x with |x| < 2^-126 rounds to the float q·2^-149, q the
//    integer nearest x·2^149 (ties to even, the default rounding of the
//    conversion); the float's bits are then sign | q, and q = 2^23 gives the
//    smallest normal. This is the one rounding that narrowing x would make.
// A product of floats is exact in double and at least 2^-298 there, so no
// double in these cells is ever subnormal.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "modules/volts/fast_reciprocal.h"
#include "modules/volts/lanes.h"
#include "modules/volts/static_operands.h"

namespace qym::volts::sse {

// The key of `nonzeroBelow` for the magnitude bits `floor` (at most those
// of ∞): twice the bits, shifted as that test shifts its lanes.
inline __m128i floorKey(std::uint32_t floor) { return splat(2 * floor + 0x7FFFFFFFU); }

// All-ones in the lanes of x whose magnitude bits m have 0 < m < floor (the
// lanes' doubled bits, m·2, less one, compared unsigned: 0 wraps to the top).
[[gnu::always_inline]] inline __m128i nonzeroBelow(Lanes x, __m128i key) {
  const __m128i twice = _mm_add_epi32(bitsOf(x), bitsOf(x));
  return _mm_cmplt_epi32(_mm_add_epi32(twice, splat(0x7FFFFFFFU)), key);
}

// All-ones in the subnormal lanes of x (not in zeros).
[[gnu::always_inline]] inline __m128i subnormal(Lanes x) { return nonzeroBelow(x, floorKey(0x00800000U)); }

[[gnu::always_inline]] inline bool any(__m128i mask) { return _mm_movemask_epi8(mask) != 0; }

// The upper 32 bits (sign, exponent, top of the significand) of the four
// doubles, in lane order.
[[gnu::always_inline]] inline __m128i upperWords(const Wide4& x) {
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(x.low), _mm_castpd_ps(x.high), _MM_SHUFFLE(3, 1, 3, 1)));
}

// All-ones in the lanes with 0 < |x| < 2^-126, for doubles that are 0 or
// normal (the upper word of 2^-126 is 0x38100000, and only 0 has an upper
// word of 0 among them).
[[gnu::always_inline]] inline __m128i tiny(const Wide4& x) {
  const __m128i upper = upperWords(x);
  const __m128i twice = _mm_add_epi32(upper, upper);
  return _mm_cmplt_epi32(_mm_add_epi32(twice, splat(0x7FFFFFFFU)), splat(2 * 0x38100000U + 0x7FFFFFFFU));
}

// The plain narrowing, for lanes that `tiny` found none of.
[[gnu::always_inline]] inline Lanes narrow(const Wide4& x) {
  return _mm_movelh_ps(_mm_cvtpd_ps(x.low), _mm_cvtpd_ps(x.high));
}

// Any four floats widened exactly, the subnormal lanes through integers.
inline Wide4 widenFour(Lanes x) {
  const __m128i sub = subnormal(x);
  const Wide4 normal = widen(_mm_andnot_ps(fromBits(sub), x));
  const __m128i negative = _mm_srai_epi32(bitsOf(x), 31);
  const __m128i significand = _mm_and_si128(_mm_and_si128(bitsOf(x), splat(0x007FFFFFU)), sub);
  const __m128i signedSignificand = _mm_sub_epi32(_mm_xor_si128(significand, negative), negative);
  const __m128d unit = _mm_set1_pd(0x1p-149);
  const __m128d low = _mm_mul_pd(_mm_cvtepi32_pd(signedSignificand), unit);
  const __m128d high = _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(signedSignificand, 8)), unit);
  return {_mm_or_pd(normal.low, low), _mm_or_pd(normal.high, high)};
}

// Four doubles (0, normal, ±∞ or NaN) rounded once to float, the lanes
// that round into the subnormal range (or to 0, or up to 2^-126) through
// integers.
inline Lanes narrowFour(const Wide4& x) {
  const __m128i small = tiny(x);
  const __m128d smallLow = _mm_castsi128_pd(_mm_unpacklo_epi32(small, small));
  const __m128d smallHigh = _mm_castsi128_pd(_mm_unpackhi_epi32(small, small));
  const Lanes large = narrow({_mm_andnot_pd(smallLow, x.low), _mm_andnot_pd(smallHigh, x.high)});
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m128d scale = _mm_set1_pd(0x1p149);
  const auto units = [&](__m128d half, __m128d mask) {
    return _mm_cvtpd_epi32(_mm_mul_pd(_mm_and_pd(_mm_and_pd(half, mask), magnitude), scale));
  };
  const __m128i count = _mm_unpacklo_epi64(units(x.low, smallLow), units(x.high, smallHigh));
  const __m128i sign = _mm_and_si128(upperWords(x), splat(0x80000000U));
  return _mm_or_ps(large, fromBits(_mm_and_si128(_mm_or_si128(count, sign), small)));
}

// A float product of four lanes and a static factor t, single(t·x), with
// what the fast way needs to know of t: `floor`, the key of the smallest
// magnitude of x whose product with t is surely normal (a power of two
// within a factor 2 of the true bound, so that only one binade of x goes
// the exact way for nothing), and `isSubnormal`: no product may then be
// formed from t itself.
struct StaticFactor {
  explicit StaticFactor(float t) : value(broadcast(t)) {
    const auto bits = std::bit_cast<std::uint32_t>(t);
    const std::uint32_t exponent = (bits >> 23) & 0xFFU;
    isSubnormal = exponent == 0 && (bits & 0x007FFFFFU) != 0;
    // |t| >= 2^(exponent−127), so |x| >= 2^(1−exponent) gives |t·x| >= 2^-126.
    // A zero, infinite or NaN t gives no subnormal with a normal x.
    const bool normal = exponent != 0 && exponent != 0xFFU;
    const std::uint32_t floorExponent = normal && exponent < 127 ? 128 - exponent : 1;
    floor = floorKey(floorExponent << 23);
  }
  Lanes value;
  __m128i floor;
  bool isSubnormal;
};

// All-ones where t·x may meet a subnormal (for a t that is not subnormal).
[[gnu::always_inline]] inline __m128i needsCare(const StaticFactor& t, Lanes x) { return nonzeroBelow(x, t.floor); }

// The rare lane groups the exact way, out of line: single((x·y)·factor), and
// single(x) of doubles, whatever x and y are.
[[gnu::noinline, gnu::cold]] inline Lanes exactProduct(Lanes x, Lanes y, double factor) {
  return narrowFour((widenFour(x) * widenFour(y)) * widen(factor));
}
[[gnu::noinline, gnu::cold]] inline Lanes exactNarrowing(Wide4 x) { return narrowFour(x); }
[[gnu::noinline, gnu::cold]] inline Lanes exactProduct(const StaticFactor& t, Lanes x) {
  return narrowFour(widenFour(t.value) * widenFour(x));
}

[[gnu::always_inline]] inline Lanes product(const StaticFactor& t, Lanes x) {
  if (t.isSubnormal || any(needsCare(t, x))) [[unlikely]] return exactProduct(t, x);
  return _mm_mul_ps(t.value, x);
}

// Sixteen products t·x into c the fast way, or false with nothing written
// where one of them needs care.
[[gnu::always_inline]] inline bool storeQuickProducts(const StaticFactor& t, float* c, Lanes x0, Lanes x1, Lanes x2,
                                                      Lanes x3) {
  if (t.isSubnormal) return false;
  const __m128i care = _mm_or_si128(_mm_or_si128(needsCare(t, x0), needsCare(t, x1)),
                                    _mm_or_si128(needsCare(t, x2), needsCare(t, x3)));
  if (any(care)) [[unlikely]] return false;
  store(c, _mm_mul_ps(t.value, x0));
  store(c + 4, _mm_mul_ps(t.value, x1));
  store(c + 8, _mm_mul_ps(t.value, x2));
  store(c + 12, _mm_mul_ps(t.value, x3));
  return true;
}

// Eight doubles narrowed into c the plain way, or false with nothing
// written where one of them is tiny.
[[gnu::always_inline]] inline bool storeQuickNarrowed(float* c, const Wide4& p0, const Wide4& p1) {
  if (any(_mm_or_si128(tiny(p0), tiny(p1)))) [[unlikely]] return false;
  store(c, p0);
  store(c + 4, p1);
  return true;
}

// The four kinds of product loop, each a four-lane cell (careful4: any
// operands) and a quick way for kQuick samples (quick: false, with nothing
// written, where a lane needs care; eight samples for the kinds with long
// cells, sixteen for the plain static product). x and y are the streaming operands;
// the static kinds read x alone.
//  - TimesTen: single((A·B)·ten), the double product of two streams.
//  - ReciprocalTimesTenth: single(r(D)·A·tenth), D the streaming divisor
//    (r·A and A·tenth are both exact in double, so (r·A)·tenth and
//    r·(A·tenth) are the same single rounding of r·A·tenth).
//  - TimesStatic: single(t·X), a static factor t and a stream X.
//  - ReciprocalTimesStatic: single(r(D)·t).
// A subnormal divisor needs no care: its reciprocal is NaN, formed from
// normal operands; a huge one is handled inside fastReciprocal.
struct TimesTen {
  static constexpr std::int32_t kQuick = 8;
  [[gnu::noinline]] static Lanes careful4(const float* a, const float* b) {
    const Lanes x = load(a);
    const Lanes y = load(b);
    if (any(_mm_or_si128(subnormal(x), subnormal(y)))) [[unlikely]] return exactProduct(x, y, 10.0);
    const Wide4 product = (widen(x) * widen(y)) * widen(10.0);
    if (any(tiny(product))) [[unlikely]] return exactNarrowing(product);
    return narrow(product);
  }
  static bool quick(const float* a, const float* b, float* c) {
    const __m128i care = _mm_or_si128(_mm_or_si128(subnormal(load(a)), subnormal(load(b))),
                                      _mm_or_si128(subnormal(load(a + 4)), subnormal(load(b + 4))));
    if (any(care)) [[unlikely]] return false;
    const Wide4 ten = widen(10.0);
    return storeQuickNarrowed(c, (widen(a) * widen(b)) * ten, (widen(a + 4) * widen(b + 4)) * ten);
  }
};

struct ReciprocalTimesTenth {
  static constexpr std::int32_t kQuick = 8;
  [[gnu::noinline]] static Lanes careful4(const float* a, const float* d) {
    const Lanes x = load(a);
    const Lanes r = fastReciprocal(load(d));
    if (any(_mm_or_si128(subnormal(x), subnormal(r)))) [[unlikely]] {
      return exactProduct(x, r, static_cast<double>(kTenth));
    }
    const Wide4 quotient = widen(r) * (widen(x) * widen(static_cast<double>(kTenth)));
    if (any(tiny(quotient))) [[unlikely]] return exactNarrowing(quotient);
    return narrow(quotient);
  }
  static bool quick(const float* a, const float* d, float* c) {
    const Lanes r0 = fastReciprocal(load(d));
    const Lanes r1 = fastReciprocal(load(d + 4));
    const __m128i care = _mm_or_si128(_mm_or_si128(subnormal(load(a)), subnormal(r0)),
                                      _mm_or_si128(subnormal(load(a + 4)), subnormal(r1)));
    if (any(care)) [[unlikely]] return false;
    const Wide4 tenth = widen(static_cast<double>(kTenth));
    return storeQuickNarrowed(c, widen(r0) * (widen(a) * tenth), widen(r1) * (widen(a + 4) * tenth));
  }
};

struct TimesStatic {
  static constexpr std::int32_t kQuick = 16;
  StaticFactor t;
  [[gnu::noinline]] Lanes careful4(const float* x, const float*) const { return product(t, load(x)); }
  bool quick(const float* x, const float*, float* c) const {
    return storeQuickProducts(t, c, load(x), load(x + 4), load(x + 8), load(x + 12));
  }
};

struct ReciprocalTimesStatic {
  static constexpr std::int32_t kQuick = 8;
  StaticFactor t;
  [[gnu::noinline]] Lanes careful4(const float* d, const float*) const {
    return product(t, fastReciprocal(load(d)));
  }
  bool quick(const float* d, const float*, float* c) const {
    const Lanes r0 = fastReciprocal(load(d));
    const Lanes r1 = fastReciprocal(load(d + 4));
    if (t.isSubnormal || any(_mm_or_si128(needsCare(t, r0), needsCare(t, r1)))) [[unlikely]] return false;
    store(c, _mm_mul_ps(t.value, r0));
    store(c + 4, _mm_mul_ps(t.value, r1));
    return true;
  }
};

// c[0, count) by a kind: kQuick samples at a time the quick way; where
// that declines, a stretch of careful four-lane cells (a decaying signal
// stays near the bottom of the range for many samples, and each declined
// try costs a test), then the quick way again; the last count % 4 samples
// through the careful cell on copies padded with zeros. One copy per kind
// serves every formula and family of that arithmetic.
// The n < 4 samples of a tail, copied by bits.
inline void copyFew(const float* from, float* to, std::int32_t n) {
  std::memcpy(to, from, static_cast<std::size_t>(n) * sizeof(float));
}

template <class Kind>
[[gnu::noinline]] void productLoop(const Kind& kind, const float* x, const float* y, float* c, std::int32_t count) {
  constexpr std::int32_t kCarefulStretch = 64;
  const std::int32_t end = count - count % 4;
  std::int32_t i = 0;
  while (i < end) {
    const bool whole = end - i >= Kind::kQuick;
    if (whole && kind.quick(x + i, y + i, c + i)) {
      i += Kind::kQuick;
      continue;
    }
    for (const std::int32_t stop = whole ? std::min(end, i + kCarefulStretch) : end; i < stop; i += 4) {
      store(c + i, kind.careful4(x + i, y + i));
    }
  }
  if (i == count) return;
  alignas(16) float padX[4] = {};
  alignas(16) float padY[4] = {};
  alignas(16) float padC[4];
  const std::int32_t n = count - i;
  copyFew(x + i, padX, n);
  copyFew(y + i, padY, n);
  store(padC, kind.careful4(padX, padY));
  copyFew(padC, c + i, n);
}

// The static kinds' loops from the factor's value (one copy each).
[[gnu::noinline]] inline void timesStatic(float t, const float* x, float* c, std::int32_t count) {
  productLoop(TimesStatic{StaticFactor(t)}, x, x, c, count);
}
[[gnu::noinline]] inline void reciprocalTimesStatic(float t, const float* d, float* c, std::int32_t count) {
  productLoop(ReciprocalTimesStatic{StaticFactor(t)}, d, d, c, count);
}

}  // namespace qym::volts::sse

#endif
