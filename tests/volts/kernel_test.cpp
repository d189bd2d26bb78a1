// The kernels called directly: the four-lane loops against the one-sample
// definitions, and the reciprocal's error bound, refinement order and
// special values. Behaviour through the module file is module_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <tuple>
#include <type_traits>
#include <vector>

#include "formula/x87_precision.h"
#include "host/fpu_environment.h"
#include "modules/volts/avx2_arithmetic.h"
#include "modules/volts/avx2_pow_regular.h"
#include "modules/volts/avx2_support.h"
#include "modules/volts/fmod_exact.h"
#include "modules/volts/formula_cells.h"
#include "modules/volts/kernels.h"
#include "modules/volts/pow_lane_steps.h"
#include "tests/volts/library_cases.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qym::volts {
namespace {

using Bits = std::uint32_t;
float fromBits(Bits bits) { return std::bit_cast<float>(bits); }
Bits bitsOf(float x) { return std::bit_cast<Bits>(x); }

constexpr Bits kMarker = 0x7FC0DEADU;  // a quiet NaN no kernel produces by copying

const float kInf = std::numeric_limits<float>::infinity();
const float kMin = std::numeric_limits<float>::min();
const float kMax = std::numeric_limits<float>::max();
const float kDenormMin = std::numeric_limits<float>::denorm_min();

// Values that sit on a rule's edge: zeros, subnormals, the ends of the float
// range, infinities, NaNs with payloads (a signalling one too), the ends of
// the reciprocal's safe range, and ordinary audio values.
const std::vector<float> kSpecials = {0.0F,
                                      -0.0F,
                                      kDenormMin,
                                      -kDenormMin,
                                      fromBits(0x007FFFFF),
                                      -fromBits(0x007FFFFF),
                                      kMin,
                                      -kMin,
                                      kMax,
                                      -kMax,
                                      kInf,
                                      -kInf,
                                      fromBits(0x7FC00000),
                                      fromBits(0xFFC00000),
                                      fromBits(0x7F800001),
                                      fromBits(0x7FC12345),
                                      fromBits(0xFFBADBAD),
                                      1.0F,
                                      -1.0F,
                                      0.5F,
                                      0.1F,
                                      0.3F,
                                      -0.7F,
                                      1e-30F,
                                      1e30F,
                                      std::ldexp(1.0F, -63),
                                      std::ldexp(1.0F, 63),
                                      std::nextafter(std::ldexp(1.0F, 63), 0.0F),
                                      std::nextafter(std::ldexp(1.0F, -63), 0.0F),
                                      std::ldexp(1.0F, -64),
                                      std::ldexp(1.0F, 64),
                                      std::ldexp(1.0F, 126),
                                      std::ldexp(1.0F, 127),
                                      std::ldexp(1.0F, -126),
                                      3.0e38F,
                                      -3.0e38F,
                                      1.0e-38F};

class Samples {
 public:
  explicit Samples(std::uint32_t seed) : random_(seed) {}

  // A mix of specials, arbitrary bit patterns, and ordinary values.
  float next() {
    switch (random_() % 4) {
      case 0: return kSpecials[random_() % kSpecials.size()];
      case 1: return fromBits(static_cast<Bits>(random_()));
      default: return std::uniform_real_distribution<float>(-2.0F, 2.0F)(random_);
    }
  }
  std::vector<float> many(std::size_t n) {
    std::vector<float> out(n);
    for (float& x : out) x = next();
    return out;
  }
  // Half the time, B repeats A or its negation at the same index, so that
  // min, max and eql meet equal values (+0 against −0 among them).
  void makeSomeEqual(const std::vector<float>& a, std::vector<float>& b) {
    for (std::size_t i = 0; i < b.size(); ++i) {
      const auto roll = random_() % 4;
      if (roll == 0) b[i] = a[i];
      if (roll == 1) b[i] = -a[i];
    }
  }
  std::uint32_t below(std::uint32_t n) { return random_() % n; }

 private:
  std::mt19937 random_;
};

template <class F>
constexpr bool kCopies = std::is_same_v<F, MinAB> || std::is_same_v<F, MaxAB> || std::is_same_v<F, EqlAB>;

// Equal bits; where the definition produces a NaN, any NaN, unless the
// formula copies an operand, whose bits must then survive.
template <class F>
::testing::AssertionResult sameSample(float definition, float kernel) {
  if (bitsOf(definition) == bitsOf(kernel)) return ::testing::AssertionSuccess();
  if (!kCopies<F> && std::isnan(definition) && std::isnan(kernel)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hex << "definition 0x" << bitsOf(definition) << ", kernel 0x"
                                       << bitsOf(kernel);
}

template <class... Formulas, class Visit>
void forEachFormula(FormulaList<Formulas...>, Visit visit) {
  std::int32_t id = 0;
  (visit.template operator()<Formulas>(static_cast<FormulaId>(id++)), ...);
}

template <class F>
float definition(KernelFamily family, float a, float b, const StaticOperands& staticA, const StaticOperands& staticB) {
  switch (family) {
    case KernelFamily::BStatic: return F::bStatic(a, staticB);
    case KernelFamily::AStatic: return F::aStatic(staticA, b);
    default: return F::both(a, b);
  }
}

constexpr KernelFamily kFamilies[] = {KernelFamily::BothStreaming, KernelFamily::BStatic, KernelFamily::AStatic};

// Runs `check` once for each form the kernels can take here: their AVX2
// forms where this processor has them, and their SSE2 forms, which the
// kernels take on processors without AVX2 and which are forced here.
template <class Check>
void inEachForm(Check check) {
  const bool saved = avx2::enabled;
  for (const bool wide : {true, false}) {
    if (wide && !avx2::kAvailable) continue;
    SCOPED_TRACE(wide ? "AVX2 forms" : "SSE2 forms");
    avx2::enabled = wide;
    check();
    avx2::enabled = saved;
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Runs the kernel of `id` in `family` on samples and static values drawn by
// `next`, over odd offsets and counts (the four-lane part, the tail, and
// both), with C marked outside the stretch, and compares every sample with
// the one-sample definition. Library-calling kernels run under the host's
// x87 precision of the round (the reference under 64 bits), so this also
// shows that their results do not depend on it.
template <class F, class Next>
void expectTheOneSampleDefinition(FormulaId id, Samples& samples, Next next) {
  constexpr std::size_t kLength = 700;
  const auto draw = [&](std::size_t n) {
    std::vector<float> out(n);
    for (float& x : out) x = next();
    return out;
  };
  for (const KernelFamily family : kFamilies) {
    SCOPED_TRACE(::testing::Message() << "formula " << static_cast<int>(id) << ", family " << static_cast<int>(family));
    for (int round = 0; round < 12; ++round) {
      std::vector<float> a = draw(kLength);
      std::vector<float> b = draw(kLength);
      samples.makeSomeEqual(a, b);
      std::vector<float> c(kLength, fromBits(kMarker));
      const float aValue = next();
      const float bValue = next();

      MathVoltsModule module(nullptr, 0);
      module.inA = a.data();
      module.inB = b.data();
      module.outC = c.data();
      module.prepareStaticOperands(KernelInput::A, aValue);
      module.prepareStaticOperands(KernelInput::B, bValue);
      const StaticOperands staticA = deriveStaticOperands(aValue);
      const StaticOperands staticB = deriveStaticOperands(bValue);

      const auto start = static_cast<std::int32_t>(samples.below(9));
      const auto count = static_cast<std::int32_t>(round < 6 ? samples.below(23) : 600 + samples.below(90));
      {
        host::FpuCallGuard guard("a kernel");
        kernelFor(id, family)(static_cast<DspModuleBase*>(&module), start, count);
      }
      ExtendedPrecisionScope reference;
      for (std::int32_t i = 0; i < static_cast<std::int32_t>(kLength); ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (i < start || i >= start + count) {
          ASSERT_EQ(bitsOf(c[at]), kMarker) << "wrote sample " << i << " outside " << start << " + " << count;
        } else {
          ASSERT_TRUE(sameSample<F>(definition<F>(family, a[at], b[at], staticA, staticB), c[at]))
              << "sample " << i << " of " << start << " + " << count << ", A 0x" << std::hex << bitsOf(a[at])
              << ", B 0x" << bitsOf(b[at]) << ", a 0x" << bitsOf(aValue) << ", b 0x" << bitsOf(bValue);
        }
      }
    }
  }
}

TEST(VoltsKernels, MatchTheOneSampleDefinitionBitForBit) {
  inEachForm([] {
    Samples samples(20240601);
    forEachFormula(AllFormulas{}, [&]<class F>(FormulaId id) {
      expectTheOneSampleDefinition<F>(id, samples, [&] { return samples.next(); });
    });
  });
}

// The bottom of the float range, where the lanes must not take the
// processor's subnormal path and still give the definition's bits: samples
// and static values with exponent fields 0 to 3 (subnormal inputs; sums,
// halves, products and quotients that become subnormal or underflow to 0),
// the values on both sides of the smallest normal and of twice it, zeros,
// and ordinary values beside them, so that products and quotients of a tiny
// and an ordinary value cross the boundary from both sides. The formulas
// that call the library have their own tests.
TEST(VoltsKernels, SubnormalSamplesMatchTheOneSampleDefinitionBitForBit) {
  const std::vector<Bits> boundary = {0x00000000U, 0x00000001U, 0x00000002U, 0x00000003U, 0x007FFFFFU,
                                      0x00800000U, 0x00800001U, 0x00FFFFFFU, 0x01000000U, 0x01000001U,
                                      0x00400000U, 0x00C00000U, 0x017FFFFFU, 0x3E4CCCCDU, 0x3F000000U};
  Samples samples(1961);
  std::mt19937 random(77);
  const auto next = [&]() -> float {
    const auto bits = static_cast<Bits>(random());
    const Bits sign = bits & 0x80000000U;
    switch (bits % 5) {
      case 0: return fromBits(sign | boundary[(bits >> 8) % boundary.size()]);
      case 1: return std::uniform_real_distribution<float>(-2.0F, 2.0F)(random);
      default: return fromBits(sign | (static_cast<Bits>(random()) & 0x01FFFFFFU));
    }
  };
  inEachForm([&] {
    forEachFormula(AllFormulas{}, [&]<class F>(FormulaId id) {
      if (F::kCallsLibrary) return;
      expectTheOneSampleDefinition<F>(id, samples, next);
    });
  });
}

// The average takes a quick way where every sum is 0 or at least 2^-125
// and finite, tested eight samples at a time, and goes careful for a while
// where a test fails; with a static value between 2^-100 and 2^100 it does
// not test at all. These cases sit on each of those edges: runs of ordinary
// and tiny samples that start and end anywhere, lone tiny or overflowing
// sums in ordinary runs, and static values on both sides of the bounds with
// the streaming values that come nearest to cancelling them or overflowing.
TEST(VoltsKernels, TheAverageMatchesItsDefinitionWhereItsWaysMeet) {
  const auto checkOnce = [](const std::vector<float>& a, const std::vector<float>& b, float aValue, float bValue) {
    for (const KernelFamily family : kFamilies) {
      std::vector<float> c(a.size(), fromBits(kMarker));
      MathVoltsModule module(nullptr, 0);
      module.inA = const_cast<float*>(a.data());
      module.inB = const_cast<float*>(b.data());
      module.outC = c.data();
      module.prepareStaticOperands(KernelInput::A, aValue);
      module.prepareStaticOperands(KernelInput::B, bValue);
      kernelFor(FormulaId::AvgAB, family)(static_cast<DspModuleBase*>(&module), 0, static_cast<std::int32_t>(a.size()));
      const StaticOperands staticA = deriveStaticOperands(aValue);
      const StaticOperands staticB = deriveStaticOperands(bValue);
      for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_TRUE(sameSample<AvgAB>(definition<AvgAB>(family, a[i], b[i], staticA, staticB), c[i]))
            << "family " << static_cast<int>(family) << ", sample " << i << ", A 0x" << std::hex << bitsOf(a[i])
            << ", B 0x" << bitsOf(b[i]) << ", a 0x" << bitsOf(aValue) << ", b 0x" << bitsOf(bValue);
      }
    }
  };
  const auto check = [&](const std::vector<float>& a, const std::vector<float>& b, float aValue, float bValue) {
    inEachForm([&] { checkOnce(a, b, aValue, bValue); });
  };

  std::mt19937 random(4242);
  const auto ordinary = [&] { return std::uniform_real_distribution<float>(-1.0F, 1.0F)(random); };
  const auto tiny = [&] { return fromBits((static_cast<Bits>(random()) & 0x80FFFFFFU) | 1U); };
  for (int round = 0; round < 40; ++round) {
    std::vector<float> a(1024), b(1024);
    // Alternating runs of random length, so that careful stretches begin
    // and end at every offset, some shorter and some longer than a stretch.
    bool small = round % 2 == 1;
    for (std::size_t i = 0; i < a.size();) {
      const std::size_t run = 1 + random() % 150;
      for (std::size_t k = 0; k < run && i < a.size(); ++k, ++i) {
        a[i] = small ? tiny() : ordinary();
        b[i] = small ? tiny() : ordinary();
      }
      small = !small;
    }
    // Lone sums that need care inside ordinary runs: a small one from
    // cancellation, an overflowing one, an infinite and a NaN operand.
    for (int k = 0; k < 6; ++k) {
      const std::size_t i = random() % a.size();
      switch (k % 4) {
        case 0: b[i] = -std::nextafter(a[i], 0.0F); break;
        case 1: a[i] = 3.0e38F, b[i] = 2.9e38F; break;
        case 2: a[i] = -kInf; break;
        case 3: b[i] = fromBits(0x7FC12345U); break;
      }
    }
    check(a, b, ordinary(), tiny());
  }

  // Static values about the bounds of the untested way, against the
  // streaming values nearest to cancelling them, and the ends of the range.
  for (const float x : {std::ldexp(1.0F, -100), std::nextafter(std::ldexp(1.0F, -100), 0.0F), std::ldexp(1.0F, 100),
                        std::nextafter(std::ldexp(1.0F, 100), kInf), std::ldexp(1.0F, 103), kMax, 0.0F, kDenormMin,
                        kMin, std::ldexp(1.0F, -101), 0.3F}) {
    for (const float sign : {1.0F, -1.0F}) {
      const float value = sign * x;
      std::vector<float> v = {-value,
                              -std::nextafter(value, 0.0F),
                              -std::nextafter(value, sign * kInf),
                              value,
                              kMax,
                              -kMax,
                              kDenormMin,
                              -kDenormMin,
                              kMin,
                              -std::nextafter(kMin, 0.0F),
                              std::ldexp(1.0F, -101),
                              0.0F,
                              -0.0F,
                              kInf,
                              fromBits(0x7FC00000U),
                              0.25F};
      while (v.size() % 8 != 0) v.push_back(0.5F);
      std::vector<float> w(v.size());
      for (std::size_t i = 0; i < v.size(); ++i) w[i] = -v[(i + 3) % v.size()];
      check(v, w, value, value);
      check(w, v, value, value);
    }
  }
}

// The mod, pow and root rows on their large mixed sets (library_cases.h), in
// calls of every length from 1 sample up, so that the lanes, their padded
// last group and the short calls all meet the rows' hard operands; each
// sample must be the library's cell, NaNs to the bit.
TEST(VoltsKernels, TheLibraryRowsMatchTheirDefinitionInCallsOfEveryLength) {
  inEachForm([] {
    volts_cases::LibraryCases cases(20261231);
    forEachFormula(AllFormulas{}, [&]<class F>(FormulaId id) {
      if (!F::kCallsLibrary) return;
      for (const KernelFamily family : kFamilies) {
        SCOPED_TRACE(::testing::Message() << "formula " << static_cast<int>(id) << ", " << toString(family));
        const std::vector<std::pair<float, float>> operands = cases.make(id, 1 << 14);
        std::vector<float> a(operands.size()), b(operands.size()), c(operands.size(), fromBits(kMarker));
        for (std::size_t i = 0; i < operands.size(); ++i) std::tie(a[i], b[i]) = operands[i];
        MathVoltsModule module(nullptr, 0);
        module.inA = a.data();
        module.inB = b.data();
        module.outC = c.data();
        // Calls of 1, 2, ..., 40 samples, then longer ones, each with new
        // static values from the set.
        std::vector<std::pair<std::int32_t, std::int32_t>> calls;
        std::int32_t start = 0;
        for (std::int32_t n = 1; start + n <= static_cast<std::int32_t>(a.size()); n = n < 40 ? n + 1 : n * 2 + 3) {
          calls.emplace_back(start, n);
          start += n;
        }
        for (const auto& [first, n] : calls) {
          const auto& [aValue, bValue] = operands[static_cast<std::size_t>(first) * 7 % operands.size()];
          module.prepareStaticOperands(KernelInput::A, aValue);
          module.prepareStaticOperands(KernelInput::B, bValue);
          {
            host::FpuCallGuard guard("a kernel");
            kernelFor(id, family)(static_cast<DspModuleBase*>(&module), first, n);
          }
          ExtendedPrecisionScope reference;
          const StaticOperands staticA = deriveStaticOperands(aValue);
          const StaticOperands staticB = deriveStaticOperands(bValue);
          for (std::int32_t i = first; i < first + n; ++i) {
            const auto at = static_cast<std::size_t>(i);
            const float expected = definition<F>(family, a[at], b[at], staticA, staticB);
            ASSERT_EQ(bitsOf(expected), bitsOf(c[at]))
                << "sample " << i << " of " << first << " + " << n << ", A 0x" << std::hex << bitsOf(a[at]) << ", B 0x"
                << bitsOf(b[at]) << ", a 0x" << bitsOf(aValue) << ", b 0x" << bitsOf(bValue);
          }
        }
        ASSERT_EQ(bitsOf(c[static_cast<std::size_t>(start)]), kMarker) << "wrote past the last call";
      }
    });
  });
}

TEST(VoltsKernels, ANegativeCountWritesNothing) {
  std::vector<float> a(16, 1.0F), b(16, 2.0F), c(16, fromBits(kMarker));
  MathVoltsModule module(nullptr, 0);
  module.inA = a.data();
  module.inB = b.data();
  module.outC = c.data();
  forEachFormula(AllFormulas{}, [&]<class F>(FormulaId id) {
    for (const KernelFamily family : kFamilies) {
      kernelFor(id, family)(static_cast<DspModuleBase*>(&module), 4, -5);
      kernelFor(id, family)(static_cast<DspModuleBase*>(&module), 4, 0);
    }
  });
  for (const float x : c) EXPECT_EQ(bitsOf(x), kMarker);
}

TEST(VoltsKernels, StaticOperandsRoundAsTheirDefinitionsSay) {
  const double tenth = 0.100000001490116119384765625;  // the float nearest 0.1
  for (const float x : {0.2F, 3.0F, -0.7F, 1e-30F, 7e37F}) {
    SCOPED_TRACE(x);
    const StaticOperands o = deriveStaticOperands(x);
    const double wide = x;
    EXPECT_EQ(bitsOf(o.value), bitsOf(x));
    EXPECT_EQ(o.ten, static_cast<float>(10.0 * wide));
    EXPECT_EQ(o.tenth, static_cast<float>(wide * tenth));
    EXPECT_EQ(o.tenthOver, static_cast<float>(static_cast<double>(static_cast<float>(1.0 / wide)) * tenth));
    EXPECT_EQ(o.oneOverTen, static_cast<float>(1.0 / (10.0 * wide)));
  }
  // 7e37·10 is beyond the float range, but 1/(10·x) is formed from the
  // double product and stays finite.
  EXPECT_EQ(deriveStaticOperands(7e37F).ten, kInf);
  EXPECT_GT(deriveStaticOperands(7e37F).oneOverTen, 0.0F);
  const StaticOperands zero = deriveStaticOperands(-0.0F);
  EXPECT_EQ(zero.tenthOver, -kInf);
  EXPECT_EQ(zero.oneOverTen, -kInf);
}

#if defined(__SSE2__)
// Kernel `formula` of `family` (BStatic or AStatic) over the streaming
// input's samples `v` with the other input static at `x`; returns C and,
// through `fallbacks`, how many lanes it gave the library.
std::vector<float> runWithOneStatic(FormulaId formula, KernelFamily family, std::vector<float> v, float x,
                                    std::uint32_t& fallbacks) {
  std::vector<float> c(v.size(), fromBits(kMarker));
  MathVoltsModule module(nullptr, 0);
  (family == KernelFamily::BStatic ? module.inA : module.inB) = v.data();
  module.outC = c.data();
  module.prepareStaticOperands(family == KernelFamily::BStatic ? KernelInput::B : KernelInput::A, x);
  const std::uint32_t before = libraryFallbacks.load();
  {
    host::FpuCallGuard guard("a kernel");
    kernelFor(formula, family)(static_cast<DspModuleBase*>(&module), 0, static_cast<std::int32_t>(v.size()));
  }
  fallbacks = libraryFallbacks.load() - before;
  return c;
}
std::vector<float> runBStatic(FormulaId formula, std::vector<float> a, float b, std::uint32_t& fallbacks) {
  return runWithOneStatic(formula, KernelFamily::BStatic, std::move(a), b, fallbacks);
}

// The a^b->c cells of bases `a` with B static at `b`, each of which no lane
// can decide: every one must come from the library (the fallback counter
// shows it) and match it bit for bit. Returns C.
std::vector<float> expectEachFromTheLibrary(const std::vector<float>& a, float b) {
  std::vector<float> c;
  inEachForm([&] {
    std::uint32_t fallbacks = 0;
    c = runBStatic(FormulaId::APowB, a, b, fallbacks);
    EXPECT_GE(fallbacks, a.size());
    ExtendedPrecisionScope reference;
    const StaticOperands staticB = deriveStaticOperands(b);
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(bitsOf(c[i]), bitsOf(APowB::bStatic(a[i], staticB))) << "A 0x" << std::hex << bitsOf(a[i]);
    }
  });
  return c;
}

// Results next to a rounding boundary. With B static at 0.2, 0.3, 0.7 and
// 0.05 the exponent tenB is exactly 2, 3, 7 and 0.5; over consecutive bases the
// cells whose double value v = pow(10A, y)·tenth (the library's) has its
// bits below the float precision within 2^18 − 2^15 units of halfway are
// kept. The lanes' margin is at least 2^18 units of v and their error far
// below 2^15, so no lane can decide these.
TEST(VoltsPowLanes, ResultsNextToARoundingBoundaryComeFromTheLibrary) {
  for (const float b : {0.2F, 0.3F, 0.7F, 0.05F}) {
    SCOPED_TRACE(b);
    const double y = deriveStaticOperands(b).ten;
    std::vector<float> near;
    {
      ExtendedPrecisionScope reference;
      for (Bits bits = bitsOf(0.3F); near.size() < 400; ++bits) {
        ASSERT_LT(bits, bitsOf(0.3F) + (1U << 22)) << "too few bases near a boundary";
        const double v = std::pow(10.0 * fromBits(bits), y) * static_cast<double>(kTenth);
        const auto low = static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(v) & 0x1FFFFFFFU);
        if (std::llabs(low - (std::int64_t{1} << 28)) < (1 << 18) - (1 << 15)) near.push_back(fromBits(bits));
      }
    }
    expectEachFromTheLibrary(near, b);
  }
}

// The same with the base static, whose logarithm the lanes find once per
// call: A static at 0.2, 0.3 and 0.05 (bases 2, 3 and 0.5) and consecutive
// exponents 10B from 1.5 on, kept where the library's v lies within
// 2^18 − 2^15 units of halfway; a^b->c with A static and b^a->c with B
// static, in each form.
TEST(VoltsPowLanes, ResultsNextToARoundingBoundaryWithAStaticBaseComeFromTheLibrary) {
  for (const float base : {0.2F, 0.3F, 0.05F}) {
    SCOPED_TRACE(base);
    const double x = deriveStaticOperands(base).ten;
    std::vector<float> near;
    {
      ExtendedPrecisionScope reference;
      for (Bits bits = bitsOf(0.15F); near.size() < 400; ++bits) {
        ASSERT_LT(bits, bitsOf(0.15F) + (1U << 22)) << "too few exponents near a boundary";
        const double v = std::pow(x, 10.0 * wide(fromBits(bits))) * wide(kTenth);
        const auto low = static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(v) & 0x1FFFFFFFU);
        if (std::llabs(low - (std::int64_t{1} << 28)) < (1 << 18) - (1 << 15)) near.push_back(fromBits(bits));
      }
    }
    inEachForm([&] {
      for (const auto& [formula, family] :
           {std::pair{FormulaId::APowB, KernelFamily::AStatic}, std::pair{FormulaId::BPowA, KernelFamily::BStatic}}) {
        std::uint32_t fallbacks = 0;
        const std::vector<float> c = runWithOneStatic(formula, family, near, base, fallbacks);
        EXPECT_GE(fallbacks, near.size());
        ExtendedPrecisionScope reference;
        const StaticOperands staticBase = deriveStaticOperands(base);
        for (std::size_t i = 0; i < near.size(); ++i) {
          ASSERT_EQ(bitsOf(c[i]), bitsOf(APowB::aStatic(staticBase, near[i]))) << "B 0x" << std::hex << bitsOf(near[i]);
        }
      }
    });
  }
}

// The same below the normal range, where the rounding boundaries lie at odd
// multiples of 2^-150: cells whose double value v (the library's) is within
// 2^-35·v of one, from bases whose results are just under 2^-126. The lanes'
// margin there is wider than 2^-34·v, so each must be the library's.
TEST(VoltsPowLanes, SubnormalResultsNextToARoundingBoundaryComeFromTheLibrary) {
  for (const float b : {0.2F, 0.3F}) {
    SCOPED_TRACE(b);
    const double y = deriveStaticOperands(b).ten;
    std::vector<float> near;
    {
      ExtendedPrecisionScope reference;
      const auto first = static_cast<float>(std::pow(10.0 * std::ldexp(1.0, -127), 1.0 / y) / 10.0);
      for (Bits bits = bitsOf(first); near.size() < 100; --bits) {
        ASSERT_GT(bits, bitsOf(first) - (1U << 22)) << "too few bases near a boundary";
        const double v = std::pow(10.0 * fromBits(bits), y) * static_cast<double>(kTenth);
        const double scaled = std::ldexp(v, 149);
        if (std::fabs(scaled - std::floor(scaled) - 0.5) < std::ldexp(scaled, -35)) near.push_back(fromBits(bits));
      }
    }
    for (const float c : expectEachFromTheLibrary(near, b)) ASSERT_LT(std::fabs(c), std::ldexp(1.0F, -126));
  }
}

// Ordinary audio values stay in the lanes: about 2^-9 of them need the library.
TEST(VoltsPowLanes, OrdinarySamplesRarelyNeedTheLibrary) {
  std::mt19937 random(3);
  std::vector<float> a(1 << 16);
  for (float& x : a) x = std::uniform_real_distribution<float>(0.05F, 0.5F)(random);
  std::uint32_t fallbacks = 0;
  runBStatic(FormulaId::APowB, a, 0.27F, fallbacks);
  EXPECT_LT(fallbacks, a.size() / 100);
}

// One lane of the regular way (the short calls' pow where the
// library is dear) gives the library's cell wherever it answers, and answers
// for most ordinary samples: on the pow and root rows' mixed sets, as the
// cells form their operands, and over runs of consecutive bases whose
// results come near rounding boundaries; next to a boundary it never answers.
TEST(VoltsPowLanes, OneLaneOfTheRegularWayGivesTheLibrarysCellWhereItAnswers) {
  ExtendedPrecisionScope reference;
  struct Case {
    double x, y;
    float library;
  };
  const auto check = [](const std::vector<Case>& all) {
    int answered = 0;
    for (const Case& c : all) {
      float out = 0.0F;
      if (!sse::powTimesTenthOne(c.x, c.y, out)) continue;
      ++answered;
      EXPECT_EQ(bitsOf(out), bitsOf(c.library)) << std::hexfloat << "x " << c.x << ", y " << c.y;
    }
    return answered;
  };
  volts_cases::LibraryCases cases(777);
  std::vector<Case> mixed;
  for (const auto& [a, b] : cases.make(FormulaId::APowB, 1 << 16))
    mixed.push_back({10.0 * wide(a), 10.0 * wide(b), APowB::both(a, b)});
  for (const auto& [a, b] : cases.make(FormulaId::ARootB, 1 << 16))
    mixed.push_back({10.0 * wide(a), wide(fastReciprocal(single(10.0 * wide(b)))), ARootB::both(a, b)});
  check(mixed);
  std::vector<Case> ordinary, near;
  for (const double y : {2.0, 3.0, 7.0, 0.5, -1.5}) {
    for (Bits bits = bitsOf(0.3F); bits < bitsOf(0.3F) + (1U << 18); ++bits) {
      const double x = 10.0 * wide(fromBits(bits));
      const double v = std::pow(x, y) * wide(kTenth);
      const Case c{x, y, single(v)};
      const auto low = static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(v) & 0x1FFFFFFFU);
      if (std::llabs(low - (std::int64_t{1} << 28)) < (1 << 18) - (1 << 15)) {
        near.push_back(c);
      } else if (bits % 64 == 0) {
        ordinary.push_back(c);
      }
    }
  }
  EXPECT_GT(check(ordinary), static_cast<int>(ordinary.size()) * 9 / 10);
  EXPECT_GT(near.size(), 1000U);
  EXPECT_EQ(check(near), 0);
}

// fmod's lanes are exact, for quotients of 2^29 and more too (reduced step
// by step): none of these goes to the library, and every one matches it.
TEST(VoltsFmodLanes, HugeQuotientsStayInTheLanesAndExact) {
  std::mt19937 random(5);
  std::vector<float> a(1024);
  std::uint32_t huge = 0;
  const float b = 0.37F;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const float quotient = std::ldexp(1.0F, static_cast<int>(random() % 200) - 20);
    a[i] = (i % 2 ? -0.37F : 0.37F) * quotient * std::uniform_real_distribution<float>(1.0F, 1.999F)(random);
    huge += std::fabs(static_cast<double>(a[i]) / b) >= std::ldexp(1.0, 29) ? 1 : 0;
  }
  std::uint32_t fallbacks = 0;
  const std::vector<float> c = runBStatic(FormulaId::AModB, a, b, fallbacks);
  EXPECT_EQ(fallbacks, 0U);
  EXPECT_GT(huge, 100U);
  const StaticOperands staticB = deriveStaticOperands(b);
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(bitsOf(c[i]), bitsOf(AModB::bStatic(a[i], staticB))) << "A " << a[i];
  }
}

// The AVX2 form of the pow lanes' regular way gives the SSE2 form's values
// to the last bit, and the same lanes clear of a rounding boundary, on
// regular operands of the kernels' kind: bases ten times a float (any
// magnitude, and audio values), exponents ten times a float or a root's
// reciprocal, signs of the base mixed (the steps ignore it).
TEST(VoltsPowLanes, TheAvx2RegularWayGivesTheSse2Bits) {
  if (!avx2::kAvailable) GTEST_SKIP() << "no AVX2 and FMA here";
  std::mt19937 random(17);
  int compared = 0;
  for (int block = 0; block < 100000; ++block) {
    alignas(16) double xs[8], ys[8];
    for (int i = 0; i < 8; ++i) {
      const float base = block % 3 == 0 ? std::uniform_real_distribution<float>(0.005F, 0.5F)(random)
                                        : fromBits(1U + static_cast<Bits>(random()) % 0x7F7FFFFFU);
      const float exponent =
          std::uniform_real_distribution<float>(block % 5 == 0 ? -2e4F : -3.0F, block % 5 == 0 ? 2e4F : 3.0F)(random);
      xs[i] = (random() % 2 ? -10.0 : 10.0) * static_cast<double>(base);
      ys[i] = block % 7 == 0 ? 1.0 / (10.0 * static_cast<double>(exponent)) : 10.0 * static_cast<double>(exponent);
    }
    sse::WidePair x[2], y[2];
    sse::pow_detail::Dwords dwords[2];
    int regular = 15;
    for (int q = 0; q < 2; ++q) {
      x[q] = {_mm_load_pd(xs + 4 * q), _mm_load_pd(xs + 4 * q + 2)};
      y[q] = {_mm_load_pd(ys + 4 * q), _mm_load_pd(ys + 4 * q + 2)};
      dwords[q] = sse::pow_detail::dwordsOf(x[q]);
      dwords[q].high = _mm_and_si128(dwords[q].high, _mm_set1_epi32(0x7FFFFFFF));
      regular &= sse::pow_detail::regularLanes(dwords[q], y[q]);
    }
    if (regular != 15) continue;
    sse::WidePair expected[2], actual[2];
    const int expectedClear = sse::regularTimesTenthEight(x, y, expected);
    ASSERT_EQ(avx2::regularTimesTenthEight(x, y, actual), expectedClear);
    for (int q = 0; q < 2; ++q) {
      ASSERT_EQ(_mm_movemask_pd(_mm_cmpeq_pd(actual[q].low, expected[q].low)), 3) << "block " << block;
      ASSERT_EQ(_mm_movemask_pd(_mm_cmpeq_pd(actual[q].high, expected[q].high)), 3) << "block " << block;
    }
    ++compared;
  }
  EXPECT_GT(compared, 50000);
}

// Both forms of the exact remainder (the AVX2 one where this processor has
// it; the kernels use it then, so the SSE2 one is tested here alone): every
// lane of the mixed operands and the special values is the library's, NaN
// operands' too, and the result may overwrite either operand.
TEST(VoltsFmodLanes, BothExactFormsGiveTheLibrarysBits) {
  using Form = void (*)(const float*, const float*, float*);
  std::vector<std::pair<const char*, Form>> forms = {{"SSE2", &sse::exactRemainderSixteen}};
  if (avx2::kAvailable) forms.emplace_back("AVX2", &avx2::exactRemainderSixteen);
  volts_cases::LibraryCases cases(20261219);
  std::vector<std::pair<float, float>> operands = cases.make(FormulaId::AModB, 1 << 15);
  for (const float x : kSpecials)
    for (const float y : kSpecials) operands.emplace_back(x, y);
  operands.resize((operands.size() + 15) / 16 * 16, {0.0F, 1.0F});
  for (const auto& [name, form] : forms) {
    SCOPED_TRACE(name);
    for (std::size_t i = 0; i < operands.size(); i += 16) {
      float x[16], y[16], out[16], overX[16], overY[16];
      for (std::size_t j = 0; j < 16; ++j) std::tie(x[j], y[j]) = operands[i + j];
      form(x, y, out);
      std::copy_n(x, 16, overX);
      form(overX, y, overX);
      std::copy_n(y, 16, overY);
      form(x, overY, overY);
      for (int j = 0; j < 16; ++j) {
        const Bits expected = bitsOf(single(std::fmod(wide(x[j]), wide(y[j]))));
        ASSERT_EQ(bitsOf(out[j]), expected)
            << "x " << x[j] << " (0x" << std::hex << bitsOf(x[j]) << "), y " << y[j] << " (0x" << bitsOf(y[j]) << ")";
        ASSERT_EQ(bitsOf(overX[j]), expected);
        ASSERT_EQ(bitsOf(overY[j]), expected);
      }
    }
  }
}
#endif

// |r·d − 1| for a result r, in double (exact enough for a bound of 2^-20).
double relativeError(float r, float d) { return std::fabs(static_cast<double>(r) * static_cast<double>(d) - 1.0); }

TEST(FastReciprocal, StaysWithinTwoToTheMinusTwentyOverTheNormalRange) {
  const double bound = std::ldexp(1.0, -20);
  std::mt19937 random(7);
  // Every binade from 2^-126 up to 2^125, both signs, random significands,
  // and the binades' first and last values.
  for (int exponent = -126; exponent <= 125; ++exponent) {
    for (int k = 0; k < 64; ++k) {
      const Bits significand = k == 0 ? 0 : k == 1 ? 0x7FFFFF : static_cast<Bits>(random()) & 0x7FFFFF;
      const Bits sign = (k % 2) ? 0x80000000U : 0;
      const float d = fromBits(sign | (static_cast<Bits>(exponent + 127) << 23) | significand);
      // Just below 2^126 a processor may flush its estimate to 0, and then
      // the result is 0.
      if (reciprocalEstimate(d) == 0.0F) {
        ASSERT_EQ(fastReciprocal(d), 0.0F) << "d = " << d;
        continue;
      }
      ASSERT_LE(relativeError(fastReciprocal(d), d), bound) << "d = " << d;
    }
  }
  // The faults the two orders of the refinement step mend: a tiny divisor
  // gave an infinity of the wrong sign, a huge one drifted towards 2/d.
  EXPECT_NEAR(fastReciprocal(1e-30F), 1e30, 1e30 * bound);
  EXPECT_NEAR(fastReciprocal(-1e-30F), -1e30, 1e30 * bound);
  EXPECT_NEAR(fastReciprocal(1e30F), 1e-30, 1e-30 * bound);
  EXPECT_NEAR(fastReciprocal(-1e30F), -1e-30, 1e-30 * bound);
}

// Wherever r0·r0 is a normal float the refinement is exactly s = r0 + r0,
// t = r0·r0, t = t·d, s − t.
TEST(FastReciprocal, WhereTheSquareIsNormalIsTheRefinementStepAsWritten) {
  std::mt19937 random(11);
  int checked = 0;
  for (int k = 0; k < 40000; ++k) {
    // 2^-70 <= |d| < 2^70, around both ends of the range where it holds.
    const Bits magnitude = 0x1C800000U + static_cast<Bits>(random()) % (0x62800000U - 0x1C800000U);
    const float d = fromBits(magnitude | ((k % 3 == 0) ? 0x80000000U : 0));
    volatile float r0 = reciprocalEstimate(d);
    volatile float s = r0 + r0;
    volatile float t = r0 * r0;
    if (std::fpclassify(t) != FP_NORMAL) continue;
    t = t * d;
    volatile float expected = s - t;
    ASSERT_EQ(bitsOf(fastReciprocal(d)), bitsOf(expected)) << "d = " << d;
    ++checked;
  }
  EXPECT_GT(checked, 30000);
}

TEST(FastReciprocal, SpecialValues) {
  for (const float d : {0.0F, -0.0F, kDenormMin, -kDenormMin, fromBits(0x007FFFFF), -fromBits(0x007FFFFF), kInf, -kInf,
                        fromBits(0x7FC00000), fromBits(0x7F800001)}) {
    EXPECT_TRUE(std::isnan(fastReciprocal(d))) << std::hex << bitsOf(d);
  }
  // So large that the estimate is flushed to 0: the result is 0.
  for (const float d : {std::ldexp(1.0F, 127), -std::ldexp(1.0F, 127), kMax, -kMax, 3.0e38F}) {
    EXPECT_EQ(fastReciprocal(d), 0.0F) << d;
  }
}

TEST(FastReciprocal, PortableEstimateMeetsTheProcessorsBoundAndSpecialValues) {
  const double bound = 1.5 * std::ldexp(1.0, -12);
  std::mt19937 random(13);
  for (int k = 0; k < 100000; ++k) {
    const float d = fromBits(0x00800000U + static_cast<Bits>(random()) % (0x7E800000U - 0x00800000U));
    ASSERT_LE(relativeError(portableReciprocalEstimate(d), d), bound) << d;
    ASSERT_LE(relativeError(refineReciprocal(portableReciprocalEstimate(d), d), d), std::ldexp(1.0, -20)) << d;
  }
  EXPECT_EQ(portableReciprocalEstimate(0.0F), kInf);
  EXPECT_EQ(portableReciprocalEstimate(-0.0F), -kInf);
  EXPECT_EQ(portableReciprocalEstimate(-kDenormMin), -kInf);
  EXPECT_EQ(bitsOf(portableReciprocalEstimate(kInf)), bitsOf(0.0F));
  EXPECT_EQ(bitsOf(portableReciprocalEstimate(-kInf)), bitsOf(-0.0F));
  EXPECT_EQ(bitsOf(portableReciprocalEstimate(-kMax)), bitsOf(-0.0F));
  EXPECT_TRUE(std::isnan(portableReciprocalEstimate(fromBits(0x7FC00000))));
}

#if defined(__SSE2__)
// rcpps and rcpss give a lane the same estimate, and the four-lane step
// follows the one-sample step exactly, over every class of input.
TEST(FastReciprocal, FourLanesEqualOneSampleOnThisProcessor) {
  Samples samples(17);
  for (int k = 0; k < 20000; ++k) {
    alignas(16) float d[4];
    alignas(16) float r[4];
    for (float& x : d) x = samples.next();
    _mm_store_ps(r, fastReciprocal(_mm_load_ps(d)));
    for (int lane = 0; lane < 4; ++lane) {
      const float one = fastReciprocal(d[lane]);
      ASSERT_TRUE(bitsOf(one) == bitsOf(r[lane]) || (std::isnan(one) && std::isnan(r[lane])))
          << std::hex << "d 0x" << bitsOf(d[lane]) << ": one sample 0x" << bitsOf(one) << ", lane 0x"
          << bitsOf(r[lane]);
    }
  }
}
#endif

#if defined(__SSE2__)
// The 256-bit estimate gives every lane the 128-bit estimate's bits: over
// every float of one binade and its negative, every binade's ends and a
// spread of significands in each, and the special values. Where this
// holds, the start-up check must have found it so too.
TEST(FastReciprocal, TheWideEstimateEqualsTheNarrowOneLaneForLane) {
  if (!avx2::kAvailable) GTEST_SKIP() << "no AVX2 here";
  std::vector<Bits> divisors;
  for (Bits fraction = 0; fraction < (1U << 23); ++fraction) divisors.push_back(0x3F800000U | fraction);
  for (Bits fraction = 0; fraction < (1U << 23); fraction += 7) divisors.push_back(0xBF800000U | fraction);
  std::mt19937 random(23);
  for (Bits exponent = 0; exponent < 256; ++exponent) {
    for (int k = 0; k < 64; ++k) {
      const Bits fraction = k == 0 ? 0 : k == 1 ? 0x7FFFFFU : static_cast<Bits>(random()) & 0x7FFFFFU;
      divisors.push_back((k % 2 == 0 ? 0 : 0x80000000U) | (exponent << 23) | fraction);
    }
  }
  for (const float x : kSpecials) divisors.push_back(bitsOf(x));
  while (divisors.size() % 8 != 0) divisors.push_back(0x3F800000U);
  for (std::size_t i = 0; i < divisors.size(); i += 8) {
    alignas(32) float d[8], wideEstimate[8], narrowEstimate[8];
    for (int lane = 0; lane < 8; ++lane) d[lane] = fromBits(divisors[i + static_cast<std::size_t>(lane)]);
    avx2::reciprocalEstimates(d, wideEstimate);
    _mm_store_ps(narrowEstimate, _mm_rcp_ps(_mm_load_ps(d)));
    _mm_store_ps(narrowEstimate + 4, _mm_rcp_ps(_mm_load_ps(d + 4)));
    for (int lane = 0; lane < 8; ++lane) {
      ASSERT_EQ(bitsOf(wideEstimate[lane]), bitsOf(narrowEstimate[lane])) << std::hex << "d 0x" << bitsOf(d[lane]);
    }
  }
  EXPECT_TRUE(avx2::kWideReciprocalAgrees);
}
#endif

}  // namespace
}  // namespace qym::volts
