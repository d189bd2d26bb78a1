// What a formula's cells offer the kernel loops (kernels.cpp), as concepts
// the loops test: four-lane cells, quick sixteen-sample ones, AVX2 runs,
// eight-sample lanes, runs for a static input, short calls and whole-run
// lanes; the mirrored formulas ("b … a" from "a … b") that forward each of
// them; and the short calls' pow (formula_cells.h uses it).
#pragma once

#include <concepts>
#include <cstdint>

#include "modules/volts/lanes_sse2.h"
#include "modules/volts/pow_lanes.h"
#include "modules/volts/static_operands.h"

namespace qym::volts {

#if defined(__SSE2__)
// Calls of fewer than kShortCall samples skip the lanes' group of eight and
// go through a formula's short runs (bothShort, bStaticShort, aStaticShort
// over c[0, n)), each sample the one-sample definition's value. For fmod,
// whose library call costs less than a group, those are the library's
// cells. For pow and the roots they are the library's where its pow is
// cheap (glibc's: about a quarter of the lanes' group), and where it is dear
// (MinGW-w64's, as much as the whole group) one lane of the regular way at
// a time, the library computing the samples it leaves. The thresholds
// are the benchmarks' break-even points.
inline constexpr std::int32_t kShortPowCall = 5;
#if defined(_WIN32)
inline constexpr bool kOwnPowForShortCalls = true;
#else
inline constexpr bool kOwnPowForShortCalls = false;
#endif
namespace detail {
// c[i] for i < n: `operands(i, x, y)` gives the cell's pow arguments and
// `definition(i)` its library value; sample i is read before c[i] is stored
// (C may be an input's buffer).
template <class Operands, class Definition>
void powShortRun(float* c, std::int32_t n, Operands operands, Definition definition) {
  if constexpr (kOwnPowForShortCalls) {
    for (std::int32_t i = 0; i < n; ++i) {
      double x, y;
      operands(i, x, y);
      float out;
      c[i] = sse::powTimesTenthOne(x, y, out) ? out : definition(i);
    }
  } else {
    for (std::int32_t i = 0; i < n; ++i) c[i] = definition(i);
  }
}
}  // namespace detail
#endif

#if defined(__SSE2__)
template <class Formula>
concept HasLanes = requires(const float* x, const sse::StaticLanes& s) {
  Formula::both4(x, x);
  Formula::bStatic4(x, s);
  Formula::aStatic4(s, x);
};

// Formulas whose four-lane cells take care that costs more than the common
// case needs: they add sixteen-sample cells (both16, bStatic16, aStatic16) that
// store the short way's result into C and answer true, or write nothing and
// answer false where a lane needs the care; and `quickWith`, true for a
// static value with which no sample needs it, so that the static cells can
// go unchecked (bStatic16<false>, aStatic16<false>).
template <class Formula>
concept HasQuickLanes = HasLanes<Formula> &&
    requires(const float* x, const sse::StaticLanes& s, float* c, const StaticOperands& o, std::int32_t n) {
  { Formula::both16(x, x, c) } -> std::same_as<bool>;
  { Formula::bothQuickRun(x, x, c, n, n) } -> std::same_as<std::int32_t>;
  { Formula::bothCarefulRun(x, x, c, n, n) } -> std::same_as<std::int32_t>;
  { Formula::bStatic16(x, s, c) } -> std::same_as<bool>;
  { Formula::aStatic16(s, x, c) } -> std::same_as<bool>;
  { Formula::template bStatic16<false>(x, s, c) } -> std::same_as<bool>;
  { Formula::template aStatic16<false>(s, x, c) } -> std::same_as<bool>;
  { Formula::quickWith(o) } -> std::same_as<bool>;
};
#endif

#if defined(__SSE2__)
// Formulas with AVX2 forms of a family's cells over a run c[0, n), n a
// multiple of 8 (avx2_arithmetic.h): true where they ran, false with nothing
// written where they are not to run here (the SSE2 cells then do the run).
template <class Formula>
concept HasWideBoth = requires(const float* x, float* c, std::int32_t n) {
  { Formula::bothWide(x, x, c, n) } -> std::same_as<bool>;
};
template <class Formula>
concept HasWideBStatic = requires(const float* x, const sse::StaticLanes& s, float* c, std::int32_t n) {
  { Formula::bStaticWide(x, s, c, n) } -> std::same_as<bool>;
};
template <class Formula>
concept HasWideAStatic = requires(const float* x, const sse::StaticLanes& s, float* c, std::int32_t n) {
  { Formula::aStaticWide(s, x, c, n) } -> std::same_as<bool>;
};

// Formulas whose lanes run eight samples at a time (into c[0, 8)): pow and
// the roots, whose lanes are long enough that two groups side by side pay.
// A family's cells come eight at a time, or as one call for a run c[0, n),
// n a multiple of 8, where the run shares work (a static base's logarithm).
template <class Formula>
concept HasBStaticEight = requires(const float* x, float* out, const sse::StaticLanes& s) {
  Formula::bStaticEight(x, s, out);
};
template <class Formula>
concept HasAStaticEight = requires(const float* x, float* out, const sse::StaticLanes& s) {
  Formula::aStaticEight(s, x, out);
};
template <class Formula>
concept HasBStaticRun = requires(const float* x, float* out, const sse::StaticLanes& s, std::int32_t n) {
  Formula::bStaticRun(x, s, out, n);
};
template <class Formula>
concept HasAStaticRun = requires(const float* x, float* out, const sse::StaticLanes& s, std::int32_t n) {
  Formula::aStaticRun(s, x, out, n);
};
template <class Formula>
concept HasEightLanes = requires(const float* x, float* out) {
  Formula::bothEight(x, x, out);
}
&&(HasBStaticEight<Formula> || HasBStaticRun<Formula>)&&(HasAStaticEight<Formula> || HasAStaticRun<Formula>);

// The short cells of the formulas with eight-sample lanes (see
// kShortPowCall).
template <class Formula>
concept HasShortCells = requires(const float* x, float* c, const StaticOperands& s, std::int32_t n) {
  { Formula::kShortCall } -> std::convertible_to<std::int32_t>;
  Formula::bothShort(x, x, c, n);
  Formula::bStaticShort(x, s, c, n);
  Formula::aStaticShort(s, x, c, n);
};

// Formulas whose lanes run over whole runs of eight samples (c[0, n), n a
// multiple of 8) in one call: mod, whose lanes are one shared loop.
template <class Formula>
concept HasBlockLanes = requires(const float* x, float* out, const sse::StaticLanes& s, std::int32_t n) {
  Formula::bothBlocks(x, x, out, n);
  Formula::bStaticBlocks(x, s, out, n);
  Formula::aStaticBlocks(s, x, out, n);
};
#endif

#if defined(__SSE2__)
namespace detail {
template <class Formula>
constexpr std::int32_t shortCallOf() {
  if constexpr (requires { Formula::kShortCall; })
    return Formula::kShortCall;
  else
    return 0;
}
}  // namespace detail
#endif

// "b … a" from "a … b": every cell of the mirrored formula is a cell of the
// original with A and B trading places (b − A is the a − B cell with b for a).
template <class Formula>
struct OperandsSwapped {
  static constexpr bool kCallsLibrary = Formula::kCallsLibrary;
  static float both(float a, float b) { return Formula::both(b, a); }
  static float bStatic(float a, const StaticOperands& b) { return Formula::aStatic(b, a); }
  static float aStatic(const StaticOperands& a, float b) { return Formula::bStatic(b, a); }
  static float constant(float a, float b) { return Formula::constant(b, a); }
#if defined(__SSE2__)
  static auto both4(const float* a, const float* b) requires HasLanes<Formula> { return Formula::both4(b, a); }
  static auto bStatic4(const float* a, const sse::StaticLanes& b) requires HasLanes<Formula> {
    return Formula::aStatic4(b, a);
  }
  static auto aStatic4(const sse::StaticLanes& a, const float* b) requires HasLanes<Formula> {
    return Formula::bStatic4(b, a);
  }
  static bool bothWide(const float* a, const float* b, float* c, std::int32_t n) requires HasWideBoth<Formula> {
    return Formula::bothWide(b, a, c, n);
  }
  static bool bStaticWide(const float* a, const sse::StaticLanes& b, float* c,
                          std::int32_t n) requires HasWideAStatic<Formula> {
    return Formula::aStaticWide(b, a, c, n);
  }
  static bool aStaticWide(const sse::StaticLanes& a, const float* b, float* c,
                          std::int32_t n) requires HasWideBStatic<Formula> {
    return Formula::bStaticWide(b, a, c, n);
  }
  static constexpr std::int32_t kShortCall = detail::shortCallOf<Formula>();
  static void bothShort(const float* a, const float* b, float* c, std::int32_t n) requires HasShortCells<Formula> {
    Formula::bothShort(b, a, c, n);
  }
  static void bStaticShort(const float* a, const StaticOperands& b, float* c,
                           std::int32_t n) requires HasShortCells<Formula> {
    Formula::aStaticShort(b, a, c, n);
  }
  static void aStaticShort(const StaticOperands& a, const float* b, float* c,
                           std::int32_t n) requires HasShortCells<Formula> {
    Formula::bStaticShort(b, a, c, n);
  }
  static void bothEight(const float* a, const float* b, float* c) requires HasEightLanes<Formula> {
    Formula::bothEight(b, a, c);
  }
  static void bStaticEight(const float* a, const sse::StaticLanes& b, float* c) requires HasAStaticEight<Formula> {
    Formula::aStaticEight(b, a, c);
  }
  static void aStaticEight(const sse::StaticLanes& a, const float* b, float* c) requires HasBStaticEight<Formula> {
    Formula::bStaticEight(b, a, c);
  }
  static void bStaticRun(const float* a, const sse::StaticLanes& b, float* c,
                         std::int32_t n) requires HasAStaticRun<Formula> {
    Formula::aStaticRun(b, a, c, n);
  }
  static void aStaticRun(const sse::StaticLanes& a, const float* b, float* c,
                         std::int32_t n) requires HasBStaticRun<Formula> {
    Formula::bStaticRun(b, a, c, n);
  }
  static void bothBlocks(const float* a, const float* b, float* c, std::int32_t n) requires HasBlockLanes<Formula> {
    Formula::bothBlocks(b, a, c, n);
  }
  static void bStaticBlocks(const float* a, const sse::StaticLanes& b, float* c,
                            std::int32_t n) requires HasBlockLanes<Formula> {
    Formula::aStaticBlocks(b, a, c, n);
  }
  static void aStaticBlocks(const sse::StaticLanes& a, const float* b, float* c,
                            std::int32_t n) requires HasBlockLanes<Formula> {
    Formula::bStaticBlocks(b, a, c, n);
  }
#endif
};

}  // namespace qym::volts
