#include "modules/volts/kernels.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "formula/x87_precision.h"
#include "modules/volts/formula_cells.h"
#include "modules/volts/kernel_entry.h"

namespace qym::volts {
namespace {

// pow and fmod run on the x87 unit on 32-bit Windows: their kernels set its
// precision once per call, not per sample.
struct NoScope {};
template <class Formula>
using EnvironmentFor = std::conditional_t<Formula::kCallsLibrary, ExtendedPrecisionScope, NoScope>;

#if defined(__SSE2__)
// The four-lane part of a loop for a formula with quick lanes: sixteen
// samples at a time the quick way; where that declines, a stretch of careful
// four-lane cells (a decaying signal stays near the bottom of the range for
// many samples, and each declined try costs a test), then the quick way
// again. Returns the first sample not done, count rounded down to four.
inline constexpr std::int32_t kCarefulStretch = 128;

template <class Quick, class Careful>
std::int32_t quickThenCareful(std::int32_t count, Quick quick, Careful careful) {
  const std::int32_t end = count - count % 4;
  std::int32_t i = 0;
  while (end - i >= 16) {
    if (quick(i)) {
      i += 16;
      continue;
    }
    for (const std::int32_t stop = std::min(end, i + kCarefulStretch); i < stop; i += 4) careful(i);
  }
  for (; i < end; i += 4) careful(i);
  return i;
}

// The same with both ways over runs: quickRun(i, end) goes from i as far as
// it can sixteen samples at a time, carefulRun(i, stop) as far as it goes
// towards stop, and each answers where it stopped; `careful` does the rest
// four samples at a time.
template <class QuickRun, class CarefulRun, class Careful>
std::int32_t quickRunsThenCareful(std::int32_t count, QuickRun quickRun, CarefulRun carefulRun, Careful careful) {
  const std::int32_t end = count - count % 4;
  std::int32_t i = 0;
  while (end - i >= 16) {
    i = quickRun(i, end);
    if (end - i < 16) break;
    const std::int32_t stop = std::min(end, i + kCarefulStretch);
    for (i = carefulRun(i, stop); i < stop; i += 4) careful(i);
  }
  for (i = carefulRun(i, end); i < end; i += 4) careful(i);
  return i;
}
#endif

// The three loops. Each runs eight samples per step where the formula has
// eight-sample lanes (mod, pow and the roots, whose last samples are padded
// to eight), else four where it has lanes, up to the last multiple of four,
// then finishes one sample at a time; no buffer needs alignment. The
// four-lane loops are unrolled twice:
// they are short enough for the loop's own instructions to cost measurably.
// They are written out rather than folded into one template with
// `if constexpr`: each family holds other operands (two buffers, or one
// buffer and the static operands with their lanes, built once per call),
// which one body could declare only by wrapping them all.

#if defined(__SSE2__)
// The last 1 to 7 samples of an eight-lane loop go through the lanes too:
// copied out, padded with 1 (an ordinary operand of every eight-lane
// formula), and only `n` results stored back. Out of line: they are shared
// by every kernel and run once per call.
using Eight = float[8];
[[gnu::noinline]] void padTail(Eight& to, const float* from, std::int32_t n) {
  std::fill(std::begin(to), std::end(to), 1.0F);
  std::memcpy(to, from, static_cast<std::size_t>(n) * sizeof(float));
}
[[gnu::noinline]] void storeTail(float* to, const Eight& from, std::int32_t n) {
  std::memcpy(to, from, static_cast<std::size_t>(n) * sizeof(float));
}

// c[0, n), n a multiple of 8, through a formula's eight-sample lanes: one
// call for the whole run where the formula loops itself (mod), one call per
// eight samples otherwise (pow and the roots).
template <class Formula>
void bothRuns(const float* a, const float* b, float* c, std::int32_t n) {
  if constexpr (HasBlockLanes<Formula>) {
    Formula::bothBlocks(a, b, c, n);
  } else {
    for (std::int32_t i = 0; i < n; i += 8) Formula::bothEight(a + i, b + i, c + i);
  }
}
template <class Formula>
void bStaticRuns(const float* a, const sse::StaticLanes& b, float* c, std::int32_t n) {
  if constexpr (HasBlockLanes<Formula>) {
    Formula::bStaticBlocks(a, b, c, n);
  } else if constexpr (HasBStaticRun<Formula>) {
    Formula::bStaticRun(a, b, c, n);
  } else {
    for (std::int32_t i = 0; i < n; i += 8) Formula::bStaticEight(a + i, b, c + i);
  }
}
template <class Formula>
void aStaticRuns(const sse::StaticLanes& a, const float* b, float* c, std::int32_t n) {
  if constexpr (HasBlockLanes<Formula>) {
    Formula::aStaticBlocks(a, b, c, n);
  } else if constexpr (HasAStaticRun<Formula>) {
    Formula::aStaticRun(a, b, c, n);
  } else {
    for (std::int32_t i = 0; i < n; i += 8) Formula::aStaticEight(a, b + i, c + i);
  }
}
#endif

template <class Formula>
void QYM_CALL bothStreamingKernel(void* instance, std::int32_t start, std::int32_t count) {
  if (count <= 0) return;
  MathVoltsModule& module = voltsModuleOf(instance);
  const float* a = module.inA + start;
  const float* b = module.inB + start;
  float* c = module.outC + start;
  [[maybe_unused]] EnvironmentFor<Formula> environment;
  std::int32_t i = 0;
#if defined(__SSE2__)
  if constexpr (HasBlockLanes<Formula> || HasEightLanes<Formula>) {
    if (count < Formula::kShortCall) {
      Formula::bothShort(a, b, c, count);
      return;
    }
    i = count - count % 8;
    bothRuns<Formula>(a, b, c, i);
    if (i == count) return;
    alignas(16) Eight tailA, tailB, tailC;
    padTail(tailA, a + i, count - i);
    padTail(tailB, b + i, count - i);
    bothRuns<Formula>(tailA, tailB, tailC, 8);
    storeTail(c + i, tailC, count - i);
    return;
  } else if constexpr (HasQuickLanes<Formula>) {
    i = quickRunsThenCareful(
        count, [&](std::int32_t j, std::int32_t end) { return Formula::bothQuickRun(a, b, c, j, end); },
        [&](std::int32_t j, std::int32_t stop) { return Formula::bothCarefulRun(a, b, c, j, stop); },
        [&](std::int32_t j) { sse::store(c + j, Formula::both4(a + j, b + j)); });
  } else if constexpr (HasLanes<Formula>) {
    if constexpr (HasWideBoth<Formula>) {
      if (Formula::bothWide(a, b, c, count - count % 8)) i = count - count % 8;
    }
#pragma GCC unroll 2
    for (const std::int32_t end = count - count % 4; i < end; i += 4) sse::store(c + i, Formula::both4(a + i, b + i));
  }
#endif
  for (; i < count; ++i) c[i] = Formula::both(a[i], b[i]);
}

template <class Formula>
void QYM_CALL bStaticKernel(void* instance, std::int32_t start, std::int32_t count) {
  if (count <= 0) return;
  MathVoltsModule& module = voltsModuleOf(instance);
  const float* a = module.inA + start;
  float* c = module.outC + start;
  const StaticOperands b = module.staticOperands(KernelInput::B);
  [[maybe_unused]] EnvironmentFor<Formula> environment;
  std::int32_t i = 0;
#if defined(__SSE2__)
  if constexpr (HasBlockLanes<Formula> || HasEightLanes<Formula>) {
    if (count < Formula::kShortCall) {
      Formula::bStaticShort(a, b, c, count);
      return;
    }
    const sse::StaticLanes lanesB(b);
    i = count - count % 8;
    bStaticRuns<Formula>(a, lanesB, c, i);
    if (i == count) return;
    alignas(16) Eight tailA, tailC;
    padTail(tailA, a + i, count - i);
    bStaticRuns<Formula>(tailA, lanesB, tailC, 8);
    storeTail(c + i, tailC, count - i);
    return;
  } else if constexpr (HasQuickLanes<Formula>) {
    const sse::StaticLanes lanesB(b);
    if (Formula::quickWith(b)) {
      i = quickThenCareful(
          count, [&](std::int32_t j) { return Formula::template bStatic16<false>(a + j, lanesB, c + j); },
          [&](std::int32_t j) { sse::store(c + j, Formula::bStatic4(a + j, lanesB)); });
    } else {
      i = quickThenCareful(
          count, [&](std::int32_t j) { return Formula::bStatic16(a + j, lanesB, c + j); },
          [&](std::int32_t j) { sse::store(c + j, Formula::bStatic4(a + j, lanesB)); });
    }
  } else if constexpr (HasLanes<Formula>) {
    const sse::StaticLanes lanesB(b);
    if constexpr (HasWideBStatic<Formula>) {
      if (Formula::bStaticWide(a, lanesB, c, count - count % 8)) i = count - count % 8;
    }
#pragma GCC unroll 2
    for (const std::int32_t end = count - count % 4; i < end; i += 4)
      sse::store(c + i, Formula::bStatic4(a + i, lanesB));
  }
#endif
  for (; i < count; ++i) c[i] = Formula::bStatic(a[i], b);
}

template <class Formula>
void QYM_CALL aStaticKernel(void* instance, std::int32_t start, std::int32_t count) {
  if (count <= 0) return;
  MathVoltsModule& module = voltsModuleOf(instance);
  const float* b = module.inB + start;
  float* c = module.outC + start;
  const StaticOperands a = module.staticOperands(KernelInput::A);
  [[maybe_unused]] EnvironmentFor<Formula> environment;
  std::int32_t i = 0;
#if defined(__SSE2__)
  if constexpr (HasBlockLanes<Formula> || HasEightLanes<Formula>) {
    if (count < Formula::kShortCall) {
      Formula::aStaticShort(a, b, c, count);
      return;
    }
    const sse::StaticLanes lanesA(a);
    i = count - count % 8;
    aStaticRuns<Formula>(lanesA, b, c, i);
    if (i == count) return;
    alignas(16) Eight tailB, tailC;
    padTail(tailB, b + i, count - i);
    aStaticRuns<Formula>(lanesA, tailB, tailC, 8);
    storeTail(c + i, tailC, count - i);
    return;
  } else if constexpr (HasQuickLanes<Formula>) {
    const sse::StaticLanes lanesA(a);
    if (Formula::quickWith(a)) {
      i = quickThenCareful(
          count, [&](std::int32_t j) { return Formula::template aStatic16<false>(lanesA, b + j, c + j); },
          [&](std::int32_t j) { sse::store(c + j, Formula::aStatic4(lanesA, b + j)); });
    } else {
      i = quickThenCareful(
          count, [&](std::int32_t j) { return Formula::aStatic16(lanesA, b + j, c + j); },
          [&](std::int32_t j) { sse::store(c + j, Formula::aStatic4(lanesA, b + j)); });
    }
  } else if constexpr (HasLanes<Formula>) {
    const sse::StaticLanes lanesA(a);
    if constexpr (HasWideAStatic<Formula>) {
      if (Formula::aStaticWide(lanesA, b, c, count - count % 8)) i = count - count % 8;
    }
#pragma GCC unroll 2
    for (const std::int32_t end = count - count % 4; i < end; i += 4)
      sse::store(c + i, Formula::aStatic4(lanesA, b + i));
  }
#endif
  for (; i < count; ++i) c[i] = Formula::aStatic(a, b[i]);
}

struct FamilyKernels {
  ProcessFunction bothStreaming;
  ProcessFunction bStatic;
  ProcessFunction aStatic;
};
// A float result would come back on the x87 stack on 32-bit x86, where a
// signalling NaN is quieted; the rule hands its cell on as bits.
using ConstantRule = FloatBits (*)(float a, float b);

template <class Formula>
FloatBits constantBits(float a, float b) {
  return FloatBits::of(Formula::constant(a, b));
}

// Each entry holds its loop (kernel_entry.h).
template <class... Formulas>
constexpr std::array<FamilyKernels, sizeof...(Formulas)> kernelTable(FormulaList<Formulas...>) {
  return {{{&kernelEntry<&bothStreamingKernel<Formulas>, true, true, Formulas::kCallsLibrary>,
            &kernelEntry<&bStaticKernel<Formulas>, true, false, Formulas::kCallsLibrary>,
            &kernelEntry<&aStaticKernel<Formulas>, false, true, Formulas::kCallsLibrary>}...}};
}

template <class... Formulas>
constexpr std::array<ConstantRule, sizeof...(Formulas)> constantTable(FormulaList<Formulas...>) {
  return {{&constantBits<Formulas>...}};
}

// By FormulaId.
constexpr auto kKernels = kernelTable(AllFormulas{});
constexpr auto kConstants = constantTable(AllFormulas{});
static_assert(kKernels.size() == kFormulaCount && kConstants.size() == kFormulaCount);

}  // namespace

ProcessFunction kernelFor(FormulaId formula, KernelFamily family) {
  const FamilyKernels& kernels = kKernels[static_cast<std::size_t>(formula)];
  switch (family) {
    case KernelFamily::BStatic: return kernels.bStatic;
    case KernelFamily::AStatic: return kernels.aStatic;
    default: return kernels.bothStreaming;
  }
}

FloatBits constantFor(FormulaId formula, float a, float b) {
  ExtendedPrecisionScope environment;
  return kConstants[static_cast<std::size_t>(formula)](a, b);
}

}  // namespace qym::volts
