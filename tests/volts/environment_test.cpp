// "QYM Math Volts" through the module file under the floating-point
// environments a host may run its audio thread in: every formula in every
// family, against the one-sample definition evaluated in round-to-nearest.
//
// The host's rounding direction must change nothing. FTZ and DAZ are the
// host's choice and the module defines what they do: under DAZ a subnormal
// input sample (or static value) reads as a zero of its sign, under FTZ a
// result below the normal range is stored as a zero of its sign. Our host
// checks after every call that the module left both control words as it set
// them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "formula/formula.h"
#include "formula/x87_precision.h"
#include "host/dsp_instance.h"
#include "host/fpu_environment.h"
#include "host/module_library.h"
#include "modules/volts/formula_cells.h"
#include "modules/volts/kernel_family.h"
#include "modules/volts/static_operands.h"
#include "tests/volts/library_cases.h"

namespace qym {
namespace {

using host::CallEnvironment;
using host::Rounding;

constexpr std::int32_t kGui2Dsp = 0, kA = 1, kB = 2, kC = 3;
constexpr auto kChangedOnce = static_cast<std::int32_t>(PinStatus::ChangedOnce);
constexpr auto kStreaming = static_cast<std::int32_t>(PinStatus::Streaming);

std::uint32_t bitsOf(float x) { return std::bit_cast<std::uint32_t>(x); }
float fromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

float flushedIf(bool flush, float x) {
  const std::uint32_t bits = bitsOf(x);
  return flush && (bits & 0x7F800000U) == 0 ? fromBits(bits & 0x80000000U) : x;
}

const CallEnvironment kEnvironments[] = {
    {Rounding::Down},
    {Rounding::Up},
    {Rounding::TowardZero},
    {Rounding::Nearest, true, false},
    {Rounding::Nearest, false, true},
    {Rounding::Nearest, true, true},
    {Rounding::Down, true, true},
};

// Operands that reach the places where an environment shows: the bottom of
// the range (subnormal operands, results that become subnormal or underflow,
// quotients that underflow), inexact results of every kind, the rows' own
// hard cases (library_cases.h), the special values, and a few pairs a host
// meets in practice (a phase wrapped with mod, a negative base to an odd
// power).
class Operands {
 public:
  explicit Operands(std::uint32_t seed) : random_(seed), library_(seed) {}

  std::vector<std::pair<float, float>> make(FormulaId formula, std::size_t n) {
    const bool library = formula >= FormulaId::AModB && formula <= FormulaId::BRootA;
    std::vector<std::pair<float, float>> out =
        library ? library_.make(formula, n) : std::vector<std::pair<float, float>>{};
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (library && i % 2 == 0) continue;
      out[i] = {next(), next()};
      if (i % 7 == 3) out[i].second = -out[i].first;  // exact zeros, of either sign by rounding
      if (i % 11 == 5) out[i].second = out[i].first;
    }
    const std::pair<float, float> known[] = {
        {1033.86719F, 1.5546875F}, {0.1F, 0.1F},     {0.3F, 0.1F},   {-0.0135393903F, 0.3F},        {-0.2F, 0.3F},
        {1e-30F, 3e10F},           {-1e-30F, 3e10F}, {1e-38F, 0.5F}, {fromBits(0x00000001U), 0.5F},
    };
    for (std::size_t k = 0; k < std::size(known) && k < n; ++k) out[k * 13 % n] = known[k];
    return out;
  }

 private:
  float next() {
    switch (random_() % 6) {
      case 0: return volts_cases::specials()[random_() % volts_cases::specials().size()];
      case 1: return fromBits(static_cast<std::uint32_t>(random_()));
      case 2: return fromBits((random_() & 0x80000000U) | (static_cast<std::uint32_t>(random_()) >> 7));  // the bottom
      case 3: return std::uniform_real_distribution<float>(-2.0F, 2.0F)(random_);
      case 4: return std::ldexp(std::uniform_real_distribution<float>(-1.0F, 1.0F)(random_), -110);
      default: return std::uniform_real_distribution<float>(-0.01F, 0.01F)(random_);
    }
  }

  std::mt19937 random_;
  volts_cases::LibraryCases library_;
};

template <class F>
constexpr bool kCopies =
    std::is_same_v<F, volts::MinAB> || std::is_same_v<F, volts::MaxAB> || std::is_same_v<F, volts::EqlAB>;

// The definition of one sample under `environment`: the inputs as DAZ reads
// them, the cell in round-to-nearest, the result as FTZ stores it.
template <class F>
float defined(KernelFamily family, float A, float B, const CallEnvironment& environment) {
  const bool daz = environment.denormalsAreZero;
  A = flushedIf(daz, A);
  B = flushedIf(daz, B);
  ExtendedPrecisionScope reference;
  float c = 0.0F;
  switch (family) {
    case KernelFamily::BothStreaming: c = F::both(A, B); break;
    case KernelFamily::BStatic: c = F::bStatic(A, volts::deriveStaticOperands(B)); break;
    case KernelFamily::AStatic: c = F::aStatic(volts::deriveStaticOperands(A), B); break;
    case KernelFamily::BothStatic: c = F::constant(A, B); break;
  }
  return flushedIf(environment.flushToZero, c);
}

// Equal bits; where the definition gives a NaN, any NaN, unless the formula
// copies an operand, whose bits must then survive.
template <class F>
::testing::AssertionResult sameSample(float expected, float actual) {
  if (bitsOf(expected) == bitsOf(actual)) return ::testing::AssertionSuccess();
  if (!kCopies<F> && std::isnan(expected) && std::isnan(actual)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hex << "expected 0x" << bitsOf(expected) << ", got 0x" << bitsOf(actual);
}

// One instance in `family` with formula `id`: static inputs take their value
// from the pair at the clock, streaming ones every pair; one process call
// over [kStart, kStart + pairs), the pin updates and the call all made
// under `environment`.
constexpr std::int32_t kStart = 5;

std::vector<float> run(FormulaId id, KernelFamily family, const std::vector<std::pair<float, float>>& pairs,
                       std::pair<float, float> statics, const CallEnvironment& environment) {
  host::DspInstance dsp(host::loadedModule("qym_math_v"));
  dsp.setBlockSize(2048);
  dsp.open();
  const host::CallEnvironmentScope scope(environment);
  dsp.setInt(kGui2Dsp, static_cast<std::int32_t>(id));
  dsp.buffer(kA)[0] = statics.first;
  dsp.buffer(kB)[0] = statics.second;
  dsp.update(kA, aStreams(family) ? kStreaming : kChangedOnce);
  dsp.update(kB, bStreams(family) ? kStreaming : kChangedOnce);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    dsp.buffer(kA)[kStart + i] = pairs[i].first;
    dsp.buffer(kB)[kStart + i] = pairs[i].second;
  }
  dsp.process(kStart, static_cast<std::int32_t>(pairs.size()));
  return {dsp.buffer(kC).begin() + kStart, dsp.buffer(kC).begin() + kStart + static_cast<std::ptrdiff_t>(pairs.size())};
}

template <class... Formulas, class Visit>
void forEachFormula(volts::FormulaList<Formulas...>, Visit visit) {
  std::int32_t id = 0;
  (visit.template operator()<Formulas>(static_cast<FormulaId>(id++)), ...);
}

TEST(VoltsEnvironment, EveryFormulaInEveryFamilyIsTheDefinitionInEveryHostEnvironment) {
  constexpr std::size_t kPairs = 1011;  // several of the module's stretches, and a tail
  constexpr int kRounds = 3;            // static values taken from different pairs
  Operands operands(20261231);
  forEachFormula(volts::AllFormulas{}, [&]<class F>(FormulaId id) {
    for (int round = 0; round < kRounds; ++round) {
      const auto pairs = operands.make(id, kPairs);
      for (const KernelFamily family : kKernelFamilies) {
        const std::pair<float, float> statics = pairs[static_cast<std::size_t>(round) * 389 % kPairs];
        for (const CallEnvironment& environment : kEnvironments) {
          const std::vector<float> c = run(id, family, pairs, statics, environment);
          for (std::size_t i = 0; i < kPairs; ++i) {
            const float A = aStreams(family) ? pairs[i].first : statics.first;
            const float B = bStreams(family) ? pairs[i].second : statics.second;
            ASSERT_TRUE(sameSample<F>(defined<F>(family, A, B, environment), c[i]))
                << "formula " << static_cast<int>(id) << ", " << toString(family) << ", " << host::toString(environment)
                << ", sample " << i << ", A " << A << " (0x" << std::hex << bitsOf(A) << "), B " << B << " (0x"
                << bitsOf(B) << ")";
          }
        }
      }
    }
  });
}

}  // namespace
}  // namespace qym
