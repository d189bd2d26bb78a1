// The Volts kernels, layer by layer (this header is where they meet):
//
//   cells       formula_cells.h       the sixteen formulas: one-sample
//                                      definitions and their lane cells
//               formula_capabilities.h  what cells offer the loops, the
//                                      mirrored formulas, the short calls
//               static_operands.h     constants, widening, one rounding,
//                                      what a static input contributes
//   loops       kernels.h, .cpp       the three family loops over the cells,
//                                      the kernel table and the both-static
//                                      value; kernel_family.h names the cases
//   lanes       lanes_sse2.h          four float lanes of the cheap formulas
//               lanes_exact_conversion.h  float/double conversions that
//                                      never take or make a subnormal
//   special     fast_reciprocal.h     the estimate and refinement step
//   functions   pow_lanes.h, .cpp     pow·tenth in eight lanes, exact
//               pow_lane_steps.h      its steps, margins and their proof
//               pow_edge_operands.cpp  its rare operands and results
//               pow_tables.h          its tables (make_pow_tables.py)
//               fmod_lanes.h, .cpp    fmod in eight lanes, exact
//               fmod_exact.h, .cpp    fmod of any operands, step by step
//               library_fallbacks.h, .cpp  lanes the library computes, and
//                                      its NaNs, which the lanes copy
//   AVX2 forms  avx2_support.h, .cpp  whether the processor runs them
//               avx2_arithmetic.*     products, quotients, the average
//               avx2_pow_regular.*    pow's regular way in 256-bit lanes
//               avx2_fmod_exact.cpp   the exact remainder in 256-bit lanes
//
// Every lane form gives the one-sample definition's bits; an AVX2 form gives
// its SSE2 form's bits and is chosen at run time where the processor has it.
//
// The sixteen formulas of the Volts kernels as small operations, one struct
// per formula, one function per cell of its row:
//
//   both(A, B)          A and B streaming
//   bStatic(A, b)       A streaming, B static (b: B's StaticOperands)
//   aStatic(a, B)       A static, B streaming
//   constant(a, b)      both static: C computed once, with true divisions
//
// The float versions are the one-sample definitions, written as the table
// reads: operands widened, every step in double, one rounding at the end.
// The cheap formulas add the three kernel cells for four samples at once
// (both4, bStatic4, aStatic4, reading samples [0, 4) of the streaming
// inputs), using single precision wherever it provably gives the same bits:
//  - A sum or difference of two floats, computed in double and rounded to
//    float, is the correctly rounded float sum: a double holds more than
//    twice the float significand plus two bits, so rounding twice cannot
//    differ from rounding once (and a subnormal float sum is exact).
//  - A product of two floats is exact in double (48 bits), so a cell that
//    multiplies two floats rounds once and equals the float product.
//  - min, max and eql only compare and copy bits; minps and maxps return
//    their second operand on equality and NaN, as the cells do.
//  - The average needs no double either (see AvgAB).
// The product (A·B)·ten and the streaming quotient (r(B)·A)·tenth keep their
// double steps on the lanes.
//
// min, max and eql copy the chosen operand's bits (a NaN keeps its payload,
// −0 stays −0); eql gives +0 where the values differ or one is NaN.
#pragma once

#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>

#include "modules/volts/avx2_arithmetic.h"
#include "modules/volts/fast_reciprocal.h"
#include "modules/volts/fmod_lanes.h"
#include "modules/volts/formula_capabilities.h"
#include "modules/volts/lanes_sse2.h"
#include "modules/volts/pow_lanes.h"
#include "modules/volts/static_operands.h"

namespace qym::volts {

namespace detail {
inline float pick(bool first, float x, float y) {
  return std::bit_cast<float>(first ? std::bit_cast<std::uint32_t>(x) : std::bit_cast<std::uint32_t>(y));
}
inline float copyIfEqual(float x, float y, float copied) { return pick(x == y, copied, 0.0F); }
}  // namespace detail

// Formulas that call `pow` or `fmod`; their kernels hold an
// ExtendedPrecisionScope per call.
struct Arithmetic {
  static constexpr bool kCallsLibrary = false;
};
struct LibraryCall {
  static constexpr bool kCallsLibrary = true;
};

struct APlusB : Arithmetic {
  static float both(float a, float b) { return single(wide(a) + wide(b)); }
  static float bStatic(float a, const StaticOperands& b) { return single(wide(b.value) + wide(a)); }
  static float aStatic(const StaticOperands& a, float b) { return single(wide(a.value) + wide(b)); }
  static float constant(float a, float b) { return single(wide(b) + wide(a)); }
#if defined(__SSE2__)
  static sse::Lanes both4(const float* a, const float* b) { return _mm_add_ps(sse::load(a), sse::load(b)); }
  static sse::Lanes bStatic4(const float* a, const sse::StaticLanes& b) { return _mm_add_ps(b.value, sse::load(a)); }
  static sse::Lanes aStatic4(const sse::StaticLanes& a, const float* b) { return _mm_add_ps(a.value, sse::load(b)); }
#endif
};

struct AMinusB : Arithmetic {
  static float both(float a, float b) { return single(wide(a) - wide(b)); }
  static float bStatic(float a, const StaticOperands& b) { return single(wide(a) - wide(b.value)); }
  static float aStatic(const StaticOperands& a, float b) { return single(wide(a.value) - wide(b)); }
  static float constant(float a, float b) { return single(wide(a) - wide(b)); }
#if defined(__SSE2__)
  static sse::Lanes both4(const float* a, const float* b) { return _mm_sub_ps(sse::load(a), sse::load(b)); }
  static sse::Lanes bStatic4(const float* a, const sse::StaticLanes& b) { return _mm_sub_ps(sse::load(a), b.value); }
  static sse::Lanes aStatic4(const sse::StaticLanes& a, const float* b) { return _mm_sub_ps(a.value, sse::load(b)); }
#endif
};

struct ATimesB : Arithmetic {
  static float both(float a, float b) { return single((wide(a) * wide(b)) * wide(kTen)); }
  static float bStatic(float a, const StaticOperands& b) { return single(wide(b.ten) * wide(a)); }
  static float aStatic(const StaticOperands& a, float b) { return single(wide(a.ten) * wide(b)); }
  static float constant(float a, float b) { return single((wide(b) * wide(a)) * wide(kTen)); }
#if defined(__SSE2__)
  static sse::Wide4 both4(const float* a, const float* b) {
    return (sse::widen(a) * sse::widen(b)) * sse::widen(wide(kTen));
  }
  static bool bothWide(const float* a, const float* b, float* c, std::int32_t n) {
    if (!avx2::enabled) return false;
    avx2::productsTimesTen(a, b, c, n);
    return true;
  }
  static sse::Lanes bStatic4(const float* a, const sse::StaticLanes& b) { return _mm_mul_ps(b.ten, sse::load(a)); }
  static sse::Lanes aStatic4(const sse::StaticLanes& a, const float* b) { return _mm_mul_ps(a.ten, sse::load(b)); }
#endif
};

struct AOverB : Arithmetic {
  static float both(float a, float b) { return single((wide(fastReciprocal(b)) * wide(a)) * wide(kTenth)); }
  static float bStatic(float a, const StaticOperands& b) { return single(wide(b.tenthOver) * wide(a)); }
  static float aStatic(const StaticOperands& a, float b) { return single(wide(fastReciprocal(b)) * wide(a.tenth)); }
  static float constant(float a, float b) { return single((wide(a) / wide(b)) * wide(kTenth)); }
#if defined(__SSE2__)
  static sse::Wide4 both4(const float* a, const float* b) {
    // r·A and A·tenth are both exact in double, so (r·A)·tenth and
    // r·(A·tenth) are the same single rounding of r·A·tenth; this way
    // A·tenth does not wait for the reciprocal.
    const sse::Wide4 aTenth = sse::widen(a) * sse::widen(wide(kTenth));
    return sse::widen(fastReciprocal(sse::load(b))) * aTenth;
  }
  static sse::Lanes bStatic4(const float* a, const sse::StaticLanes& b) {
    return _mm_mul_ps(b.tenthOver, sse::load(a));
  }
  static sse::Lanes aStatic4(const sse::StaticLanes& a, const float* b) {
    return _mm_mul_ps(fastReciprocal(sse::load(b)), a.tenth);
  }
  static bool bothWide(const float* a, const float* b, float* c, std::int32_t n) {
    if (!(avx2::enabled && avx2::kWideReciprocalAgrees)) return false;
    avx2::quotients(a, b, c, n);
    return true;
  }
  static bool aStaticWide(const sse::StaticLanes& a, const float* b, float* c, std::int32_t n) {
    if (!(avx2::enabled && avx2::kWideReciprocalAgrees)) return false;
    avx2::quotientsOfStatic(a.operands.tenth, b, c, n);
    return true;
  }
#endif
};

// The lanes compute the remainder exactly (fmod_lanes.h), eight samples at a
// time over whole runs of eight; only NaN operands call the library.
struct AModB : LibraryCall {
  static float both(float a, float b) { return single(std::fmod(wide(a), wide(b))); }
  static float bStatic(float a, const StaticOperands& b) { return single(std::fmod(wide(a), wide(b.value))); }
  static float aStatic(const StaticOperands& a, float b) { return single(std::fmod(wide(a.value), wide(b))); }
  static float constant(float a, float b) { return single(std::fmod(wide(a), wide(b))); }
#if defined(__SSE2__)
  static void bothBlocks(const float* a, const float* b, float* c, std::int32_t n) {
    sse::remainders({a, true}, {b, true}, c, n);
  }
  static void bStaticBlocks(const float* a, const sse::StaticLanes& b, float* c, std::int32_t n) {
    sse::remainders({a, true}, {&b.operands.value, false}, c, n);
  }
  static void aStaticBlocks(const sse::StaticLanes& a, const float* b, float* c, std::int32_t n) {
    sse::remainders({&a.operands.value, false}, {b, true}, c, n);
  }
  static constexpr std::int32_t kShortCall = 8;
  static void bothShort(const float* a, const float* b, float* c, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) c[i] = both(a[i], b[i]);
  }
  static void bStaticShort(const float* a, const StaticOperands& b, float* c, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) c[i] = bStatic(a[i], b);
  }
  static void aStaticShort(const StaticOperands& a, const float* b, float* c, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) c[i] = aStatic(a, b[i]);
  }
#endif
};

struct APowB : LibraryCall {
  static float both(float a, float b) { return single(std::pow(10.0 * wide(a), 10.0 * wide(b)) * wide(kTenth)); }
  static float bStatic(float a, const StaticOperands& b) {
    return single(std::pow(10.0 * wide(a), wide(b.ten)) * wide(kTenth));
  }
  static float aStatic(const StaticOperands& a, float b) {
    return single(std::pow(wide(a.ten), 10.0 * wide(b)) * wide(kTenth));
  }
  static float constant(float a, float b) { return single(std::pow(10.0 * wide(a), 10.0 * wide(b)) * wide(kTenth)); }
#if defined(__SSE2__)
  static constexpr std::int32_t kShortCall = kShortPowCall;
  static void bothShort(const float* a, const float* b, float* c, std::int32_t n) {
    detail::powShortRun(
        c, n, [&](std::int32_t i, double& x, double& y) { x = 10.0 * wide(a[i]), y = 10.0 * wide(b[i]); },
        [&](std::int32_t i) { return both(a[i], b[i]); });
  }
  static void bStaticShort(const float* a, const StaticOperands& b, float* c, std::int32_t n) {
    detail::powShortRun(
        c, n, [&](std::int32_t i, double& x, double& y) { x = 10.0 * wide(a[i]), y = wide(b.ten); },
        [&](std::int32_t i) { return bStatic(a[i], b); });
  }
  static void aStaticShort(const StaticOperands& a, const float* b, float* c, std::int32_t n) {
    detail::powShortRun(
        c, n, [&](std::int32_t i, double& x, double& y) { x = wide(a.ten), y = 10.0 * wide(b[i]); },
        [&](std::int32_t i) { return aStatic(a, b[i]); });
  }
  // Our own pow where it provably gives the library's cell (pow_lanes.h),
  // eight samples into c[0, 8) at a time: two groups side by side.
  [[gnu::noinline]] static void bothEight(const float* a, const float* b, float* c) {
    const sse::WidePair x[2] = {sse::timesTen(sse::widenExactly(sse::load(a))),
                                sse::timesTen(sse::widenExactly(sse::load(a + 4)))};
    const sse::WidePair y[2] = {sse::timesTen(sse::widenExactly(sse::load(b))),
                                sse::timesTen(sse::widenExactly(sse::load(b + 4)))};
    __m128 out[2];
    sse::storeDecided(c, out, sse::powTimesTenthEight(x, y, out), [&](int i) { return both(a[i], b[i]); });
  }
  [[gnu::noinline]] static void bStaticEight(const float* a, const sse::StaticLanes& b, float* c) {
    const sse::WidePair x[2] = {sse::timesTen(sse::widenExactly(sse::load(a))),
                                sse::timesTen(sse::widenExactly(sse::load(a + 4)))};
    const sse::WidePair y[2] = {sse::widenStatic(b.operands.ten), sse::widenStatic(b.operands.ten)};
    __m128 out[2];
    sse::storeDecided(c, out, sse::powTimesTenthEight(x, y, out), [&](int i) { return bStatic(a[i], b.operands); });
  }
  // A static base: its logarithm once per run of c[0, n), n a multiple of 8.
  [[gnu::noinline]] static void aStaticRun(const sse::StaticLanes& a, const float* b, float* c, std::int32_t n) {
    const sse::StaticBase base = sse::staticBase(wide(a.operands.ten));
    for (std::int32_t i = 0; i < n; i += 8) {
      const sse::WidePair y[2] = {sse::timesTen(sse::widenExactly(sse::load(b + i))),
                                  sse::timesTen(sse::widenExactly(sse::load(b + i + 4)))};
      __m128 out[2];
      sse::storeDecided(c + i, out, sse::powTimesTenthEightOfStaticBase(base, y, out),
                        [&](int k) { return aStatic(a.operands, b[i + k]); });
    }
  }
#endif
};

struct ARootB : LibraryCall {
  static float both(float a, float b) {
    return single(std::pow(10.0 * wide(a), wide(fastReciprocal(single(10.0 * wide(b))))) * wide(kTenth));
  }
  static float bStatic(float a, const StaticOperands& b) {
    return single(std::pow(10.0 * wide(a), wide(b.oneOverTen)) * wide(kTenth));
  }
  static float aStatic(const StaticOperands& a, float b) {
    return single(std::pow(wide(a.ten), wide(fastReciprocal(single(10.0 * wide(b))))) * wide(kTenth));
  }
  static float constant(float a, float b) {
    return single(std::pow(10.0 * wide(a), 1.0 / (10.0 * wide(b))) * wide(kTenth));
  }
#if defined(__SSE2__)
  static constexpr std::int32_t kShortCall = kShortPowCall;
  static void bothShort(const float* a, const float* b, float* c, std::int32_t n) {
    detail::powShortRun(
        c, n,
        [&](std::int32_t i, double& x, double& y) {
          x = 10.0 * wide(a[i]), y = wide(fastReciprocal(single(10.0 * wide(b[i]))));
        },
        [&](std::int32_t i) { return both(a[i], b[i]); });
  }
  static void bStaticShort(const float* a, const StaticOperands& b, float* c, std::int32_t n) {
    detail::powShortRun(
        c, n, [&](std::int32_t i, double& x, double& y) { x = 10.0 * wide(a[i]), y = wide(b.oneOverTen); },
        [&](std::int32_t i) { return bStatic(a[i], b); });
  }
  static void aStaticShort(const StaticOperands& a, const float* b, float* c, std::int32_t n) {
    detail::powShortRun(
        c, n,
        [&](std::int32_t i, double& x, double& y) {
          x = wide(a.ten), y = wide(fastReciprocal(single(10.0 * wide(b[i]))));
        },
        [&](std::int32_t i) { return aStatic(a, b[i]); });
  }
  // The root index r(single(10B)) as the one-sample cell forms it: 10B is
  // exact in double and its float rounding is made without a subnormal.
  [[gnu::always_inline]] static sse::WidePair rootExponent(const float* b) {
    const sse::WidePair tenB = sse::timesTen(sse::widenExactly(sse::load(b)));
    const __m128 index = sse::joinNarrowed(sse::narrowExactly(tenB.low), sse::narrowExactly(tenB.high));
    return sse::widenExactly(fastReciprocal(index));
  }
  [[gnu::noinline]] static void bothEight(const float* a, const float* b, float* c) {
    const sse::WidePair x[2] = {sse::timesTen(sse::widenExactly(sse::load(a))),
                                sse::timesTen(sse::widenExactly(sse::load(a + 4)))};
    const sse::WidePair y[2] = {rootExponent(b), rootExponent(b + 4)};
    __m128 out[2];
    sse::storeDecided(c, out, sse::powTimesTenthEight(x, y, out), [&](int i) { return both(a[i], b[i]); });
  }
  [[gnu::noinline]] static void bStaticEight(const float* a, const sse::StaticLanes& b, float* c) {
    const sse::WidePair x[2] = {sse::timesTen(sse::widenExactly(sse::load(a))),
                                sse::timesTen(sse::widenExactly(sse::load(a + 4)))};
    const sse::WidePair y[2] = {sse::widenStatic(b.operands.oneOverTen), sse::widenStatic(b.operands.oneOverTen)};
    __m128 out[2];
    sse::storeDecided(c, out, sse::powTimesTenthEight(x, y, out), [&](int i) { return bStatic(a[i], b.operands); });
  }
  [[gnu::noinline]] static void aStaticRun(const sse::StaticLanes& a, const float* b, float* c, std::int32_t n) {
    const sse::StaticBase base = sse::staticBase(wide(a.operands.ten));
    for (std::int32_t i = 0; i < n; i += 8) {
      const sse::WidePair y[2] = {rootExponent(b + i), rootExponent(b + i + 4)};
      __m128 out[2];
      sse::storeDecided(c + i, out, sse::powTimesTenthEightOfStaticBase(base, y, out),
                        [&](int k) { return aStatic(a.operands, b[i + k]); });
    }
  }
#endif
};

// Comparisons copy; in `constant` the roles turn round ("b if b < a, else a").
struct MinAB : Arithmetic {
  static float both(float a, float b) { return detail::pick(a < b, a, b); }
  static float bStatic(float a, const StaticOperands& b) { return detail::pick(a < b.value, a, b.value); }
  static float aStatic(const StaticOperands& a, float b) { return detail::pick(a.value < b, a.value, b); }
  static float constant(float a, float b) { return detail::pick(b < a, b, a); }
#if defined(__SSE2__)
  static sse::Lanes both4(const float* a, const float* b) { return _mm_min_ps(sse::load(a), sse::load(b)); }
  static sse::Lanes bStatic4(const float* a, const sse::StaticLanes& b) { return _mm_min_ps(sse::load(a), b.value); }
  static sse::Lanes aStatic4(const sse::StaticLanes& a, const float* b) { return _mm_min_ps(a.value, sse::load(b)); }
#endif
};

// The lanes compute the mean in single precision, which gives the double
// cell's bits: (x + y)·half in double, rounded once, is the correctly rounded
// (x + y)/2 (halving is exact in double, and a double-rounded sum of two
// floats is the single-rounded one). In float, fl(x + y)·half is that value
// too where the float sum is 0 or at least 2^-125 and finite; that is the
// quick way, taken sixteen samples at a time after a test, and without a test
// for a static value with which every sum is so. Elsewhere sse::mean halves
// small sums on their bits (a multiplication that made a subnormal would
// cost tens of times a sample on many processors) and overflowed ones as
// x·half + y·half.
struct AvgAB : Arithmetic {
  static float both(float a, float b) { return single((wide(a) + wide(b)) * wide(kHalf)); }
  static float bStatic(float a, const StaticOperands& b) { return single((wide(b.value) + wide(a)) * wide(kHalf)); }
  static float aStatic(const StaticOperands& a, float b) { return single((wide(a.value) + wide(b)) * wide(kHalf)); }
  static float constant(float a, float b) { return single((wide(b) + wide(a)) * wide(kHalf)); }
#if defined(__SSE2__)
  static sse::Lanes both4(const float* a, const float* b) { return sse::mean(sse::load(a), sse::load(b)); }
  static sse::Lanes bStatic4(const float* a, const sse::StaticLanes& b) { return sse::mean(b.value, sse::load(a)); }
  static sse::Lanes aStatic4(const sse::StaticLanes& a, const float* b) { return sse::mean(a.value, sse::load(b)); }
  static bool both16(const float* a, const float* b, float* c) {
    const auto sum = [&](int k) { return _mm_add_ps(sse::load(a + k), sse::load(b + k)); };
    return sse::storeQuickMean<true>(c, sum(0), sum(4), sum(8), sum(12));
  }
  // both16 from sample i on while it answers true, in AVX2's lanes where
  // they are enabled; the first sample not done.
  // both4 from sample i on, eight samples at a time in AVX2's lanes where
  // they are enabled (none otherwise); the first sample not done.
  static std::int32_t bothCarefulRun(const float* a, const float* b, float* c, std::int32_t i, std::int32_t end) {
    return avx2::enabled ? avx2::carefulMeans(a, b, c, i, end) : i;
  }
  static std::int32_t bothQuickRun(const float* a, const float* b, float* c, std::int32_t i, std::int32_t end) {
    if (avx2::enabled) return avx2::quickMeans(a, b, c, i, end);
    for (; end - i >= 16 && both16(a + i, b + i, c + i); i += 16) {
    }
    return i;
  }
  template <bool kChecked = true>
  static bool bStatic16(const float* a, const sse::StaticLanes& b, float* c) {
    const auto sum = [&](int k) { return _mm_add_ps(b.value, sse::load(a + k)); };
    return sse::storeQuickMean<kChecked>(c, sum(0), sum(4), sum(8), sum(12));
  }
  template <bool kChecked = true>
  static bool aStatic16(const sse::StaticLanes& a, const float* b, float* c) {
    const auto sum = [&](int k) { return _mm_add_ps(a.value, sse::load(b + k)); };
    return sse::storeQuickMean<kChecked>(c, sum(0), sum(4), sum(8), sum(12));
  }
  // A static value x with 2^-100 <= |x| <= 2^100 leaves no sample needing
  // care: a nonzero sum x + V of floats is at least the smaller one's unit
  // in the last place, so below 2^-125 only if |V| < 2^-101, and then the
  // sum is about x; and it overflows only for |x| beyond 2^103.
  static bool quickWith(const StaticOperands& x) {
    const float magnitude = std::fabs(x.value);
    return magnitude >= 0x1p-100F && magnitude <= 0x1p100F;
  }
#endif
};

struct MaxAB : Arithmetic {
  static float both(float a, float b) { return detail::pick(a > b, a, b); }
  static float bStatic(float a, const StaticOperands& b) { return detail::pick(a > b.value, a, b.value); }
  static float aStatic(const StaticOperands& a, float b) { return detail::pick(a.value > b, a.value, b); }
  static float constant(float a, float b) { return detail::pick(b > a, b, a); }
#if defined(__SSE2__)
  static sse::Lanes both4(const float* a, const float* b) { return _mm_max_ps(sse::load(a), sse::load(b)); }
  static sse::Lanes bStatic4(const float* a, const sse::StaticLanes& b) { return _mm_max_ps(sse::load(a), b.value); }
  static sse::Lanes aStatic4(const sse::StaticLanes& a, const float* b) { return _mm_max_ps(a.value, sse::load(b)); }
#endif
};

// The streaming cell copies A; a cell with a static input copies that input.
struct EqlAB : Arithmetic {
  static float both(float a, float b) { return detail::copyIfEqual(a, b, a); }
  static float bStatic(float a, const StaticOperands& b) { return detail::copyIfEqual(a, b.value, b.value); }
  static float aStatic(const StaticOperands& a, float b) { return detail::copyIfEqual(a.value, b, a.value); }
  static float constant(float a, float b) { return detail::copyIfEqual(a, b, a); }
#if defined(__SSE2__)
  static sse::Lanes both4(const float* a, const float* b) { return sse::copyIfEqual(sse::load(b), sse::load(a)); }
  static sse::Lanes bStatic4(const float* a, const sse::StaticLanes& b) {
    return sse::copyIfEqual(sse::load(a), b.value);
  }
  static sse::Lanes aStatic4(const sse::StaticLanes& a, const float* b) {
    return sse::copyIfEqual(sse::load(b), a.value);
  }
#endif
};

using BMinusA = OperandsSwapped<AMinusB>;
using BOverA = OperandsSwapped<AOverB>;
using BModA = OperandsSwapped<AModB>;
using BPowA = OperandsSwapped<APowB>;
using BRootA = OperandsSwapped<ARootB>;

// In FormulaId order.
template <class... Formulas>
struct FormulaList {};
using AllFormulas = FormulaList<APlusB, AMinusB, BMinusA, ATimesB, AOverB, BOverA, AModB, BModA, APowB, BPowA, ARootB,
                                BRootA, MinAB, AvgAB, MaxAB, EqlAB>;

}  // namespace qym::volts
