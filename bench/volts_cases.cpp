#include "bench/volts_cases.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <span>
#include <sstream>
#include <tuple>
#include <type_traits>

#include "bench/limit_loops.h"
#if defined(QYM_BENCH_LIBMVEC)
#include "bench/libmvec_pow.h"
#endif
#include "formula/formula.h"
#include "formula/x87_precision.h"
#include "modules/volts/avx2_support.h"
#include "modules/volts/formula_cells.h"
#include "modules/volts/kernels.h"

namespace qym::bench {
namespace {

constexpr std::size_t kBufferLength = 4096;
constexpr std::size_t kSkew = 272;  // floats: 1088 bytes, a multiple of 16
constexpr std::size_t kPageFloats = 1024;

float* alignedToPage(float* p) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  return p + (kPageFloats - (address / sizeof(float)) % kPageFloats) % kPageFloats;
}

std::vector<std::string> formulaNames() {
  std::vector<std::string> names;
  std::stringstream list(kFormulaList);
  for (std::string name; std::getline(list, name, ',');) names.push_back(name);
  return names;
}

// Normal inputs in [0.05, 0.5]: ordinary audio values, positive so that
// every power is defined and every divisor is safely normal. Subnormal
// inputs: see DataSet. Each set's three buffers are cut from one block at
// offsets that differ modulo 4 KiB, as separately allocated host buffers
// usually do; equal offsets would make every load wait on the store 4 KiB
// behind it.
struct Buffers {
  Buffers(float staticA, float staticB) {
    module.inA = a.data();
    module.inB = b.data();
    module.outC = c.data();
    module.prepareStaticOperands(KernelInput::A, staticA);
    module.prepareStaticOperands(KernelInput::B, staticB);
  }
  // Both sets start on a 4 KiB boundary, so that they differ in their
  // samples alone.
  std::vector<float> block = std::vector<float>(3 * kBufferLength + 3 * kSkew + kPageFloats);
  float* base = alignedToPage(block.data());
  std::span<float> a{base, kBufferLength};
  std::span<float> b{base + kBufferLength + kSkew, kBufferLength};
  std::span<float> c{base + 2 * kBufferLength + 2 * kSkew, kBufferLength};
  MathVoltsModule module{nullptr, 0};
};

struct BenchData {
  BenchData() {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(0.05F, 0.5F);
    for (std::size_t i = 0; i < kBufferLength; ++i) {
      normal.a[i] = value(random);
      normal.b[i] = value(random);
    }
    // The last binades of a decaying signal: exponent fields 0 to 3 (the
    // subnormals and the smallest normals, whose sums, halves and products
    // fall below the normal range), both signs, now and then an exact zero.
    const auto decayed = [&random] {
      const std::uint32_t bits = random();
      if (bits % 61 == 0) return 0.0F;
      return std::bit_cast<float>(bits & 0x81FFFFFFU);
    };
    for (std::size_t i = 0; i < kBufferLength; ++i) {
      subnormals.a[i] = decayed();
      subnormals.b[i] = i % 2 == 0 ? decayed() : value(random);
    }
  }
  Buffers normal{0.3F, 0.2F};
  // Static factors below one (ten times these), so that products with a
  // static factor turn the smallest normals into subnormals.
  Buffers subnormals{0.03F, 0.02F};
};

BenchData& data() {
  static BenchData instance;
  return instance;
}

// A formula by its one-sample definitions, the loop a kernel would be
// without lanes; those that call the library in the kernels' precision scope.
struct NoScope {};
template <class Formula, KernelFamily Family>
void QYM_CALL oneSampleLoop(void* instance, std::int32_t start, std::int32_t count) {
  [[maybe_unused]] std::conditional_t<Formula::kCallsLibrary, ExtendedPrecisionScope, NoScope> environment;
  MathVoltsModule& m = voltsModuleOf(instance);
  const volts::StaticOperands a = m.staticOperands(KernelInput::A);
  const volts::StaticOperands b = m.staticOperands(KernelInput::B);
  for (std::int32_t i = start; i < start + count; ++i) {
    if constexpr (Family == KernelFamily::BothStreaming) m.outC[i] = Formula::both(m.inA[i], m.inB[i]);
    if constexpr (Family == KernelFamily::BStatic) m.outC[i] = Formula::bStatic(m.inA[i], b);
    if constexpr (Family == KernelFamily::AStatic) m.outC[i] = Formula::aStatic(a, m.inB[i]);
  }
}

// The one-sample loops of `Formula` in every family on the subnormal set.
template <class Formula>
void addSubnormalOneSampleCases(std::vector<BenchCase>& cases, const std::string& name) {
  const auto add = [&](KernelFamily family, ProcessFunction loop) {
    cases.push_back({subnormalCaseName(name + " one-sample " + toString(family)), loop, DataSet::Subnormal});
  };
  add(KernelFamily::BothStreaming, &oneSampleLoop<Formula, KernelFamily::BothStreaming>);
  add(KernelFamily::BStatic, &oneSampleLoop<Formula, KernelFamily::BStatic>);
  add(KernelFamily::AStatic, &oneSampleLoop<Formula, KernelFamily::AStatic>);
}

std::vector<BenchCase> makeCases() {
  std::vector<BenchCase> cases = {{"copy", &copyLimit}, {"a+b loop", &sumLimit}};
  const std::vector<std::string> names = formulaNames();
  for (std::int32_t f = 0; f < kFormulaCount; ++f) {
    for (const KernelFamily family : {KernelFamily::BothStreaming, KernelFamily::BStatic, KernelFamily::AStatic}) {
      cases.push_back({names[static_cast<std::size_t>(f)] + " " + toString(family),
                       volts::kernelFor(static_cast<FormulaId>(f), family)});
    }
  }
  cases.push_back({"a/b->c one-sample BothStreaming", &oneSampleLoop<volts::AOverB, KernelFamily::BothStreaming>});
  cases.push_back({"a/b->c one-sample AStatic", &oneSampleLoop<volts::AOverB, KernelFamily::AStatic>});
  cases.push_back({"b/a->c one-sample BothStreaming", &oneSampleLoop<volts::BOverA, KernelFamily::BothStreaming>});
  cases.push_back({"b/a->c one-sample BStatic", &oneSampleLoop<volts::BOverA, KernelFamily::BStatic>});
  cases.push_back({"a/b->c true division", &trueDivisionLoop});
  cases.push_back({"pow bare loop", &bareLoopPow});
#if defined(QYM_BENCH_LIBMVEC)
  if (volts::avx2::kAvailable) cases.push_back({"pow libmvec loop", &libmvecPowLoop});
#endif
  cases.push_back({"root bare loop", &bareLoopRoot});
  cases.push_back({"fmod bare loop", &bareLoopFmod});
  // The library's cells one sample at a time on the subnormal set, for
  // comparison: its cost changes there too (fmod's with a tiny divisor).
  addSubnormalOneSampleCases<volts::AModB>(cases, names[static_cast<std::size_t>(FormulaId::AModB)]);
  addSubnormalOneSampleCases<volts::BModA>(cases, names[static_cast<std::size_t>(FormulaId::BModA)]);
  addSubnormalOneSampleCases<volts::APowB>(cases, names[static_cast<std::size_t>(FormulaId::APowB)]);
  for (std::int32_t f = 0; f < kFormulaCount; ++f) {
    for (const KernelFamily family : {KernelFamily::BothStreaming, KernelFamily::BStatic, KernelFamily::AStatic}) {
      cases.push_back({subnormalCaseName(names[static_cast<std::size_t>(f)] + " " + toString(family)),
                       volts::kernelFor(static_cast<FormulaId>(f), family), DataSet::Subnormal});
    }
  }
  return cases;
}

class Summary {
 public:
  explicit Summary(const std::vector<Measurement>& measurements) {
    for (const Measurement& m : measurements) {
      auto [it, fresh] = table_.try_emplace({m.name, m.count}, m.nsPerSample);
      if (!fresh) it->second = std::min(it->second, m.nsPerSample);
    }
  }
  bool has(const std::string& name) const { return table_.contains({name, kSummaryBlockSize}); }
  double at(const std::string& name, std::int32_t count = kSummaryBlockSize) const {
    const auto it = table_.find({name, count});
    return it == table_.end() ? 0.0 : it->second;
  }
  // The goal `ratio <= limit`, printed as one line; true when met. A goal
  // whose cases were not measured (a run of some cases only) is left out.
  bool check(const std::string& what, double ratio, double limit, const char* against) {
    if (!(ratio > 0.0) || !std::isfinite(ratio)) return true;
    const bool met = ratio <= limit;
    std::printf("  [%s] %-44s %6.2f x %-26s (goal <= %.2f)\n", met ? " ok " : "MISS", what.c_str(), ratio, against,
                limit);
    missed_ += met ? 0 : 1;
    return met;
  }
  // A figure for comparison, printed like a goal but counted as none.
  void show(const std::string& what, double ratio, const char* against) const {
    if (!(ratio > 0.0) || !std::isfinite(ratio)) return;
    std::printf("  [info] %-44s %6.2f x %-26s\n", what.c_str(), ratio, against);
  }
  int missed() const { return missed_; }

 private:
  std::map<std::pair<std::string, std::int32_t>, double> table_;
  int missed_ = 0;
};

}  // namespace

const std::vector<BenchCase>& benchCases() {
  static const std::vector<BenchCase> cases = makeCases();
  return cases;
}

std::string subnormalCaseName(const std::string& kernelCase) { return kernelCase + " subnormal"; }

void runBlock(const BenchCase& benchCase, std::int32_t count) {
  Buffers& buffers = benchCase.data == DataSet::Subnormal ? data().subnormals : data().normal;
  benchCase.entry(static_cast<DspModuleBase*>(&buffers.module), 0, count);
}

int printSummary(const std::vector<Measurement>& measurements, const char* buildName) {
  Summary summary(measurements);
  std::printf("\nQYM Math Volts kernels, %s build: ns per sample by block size; ratios at %d samples\n", buildName,
              kSummaryBlockSize);
  std::printf("%-44s", "case");
  for (const std::int32_t n : kBlockSizes) std::printf(" %8d", n);
  std::printf("   %7s %7s\n", "x copy", "x a+b");
  const double copy = summary.at("copy"), sum = summary.at("a+b loop");
  for (const BenchCase& c : benchCases()) {
    if (!summary.has(c.name)) continue;
    std::printf("%-44s", c.name.c_str());
    for (const std::int32_t n : kBlockSizes) std::printf(" %8.3f", summary.at(c.name, n));
    const double t = summary.at(c.name);
    std::printf("   %7.2f %7.2f\n", copy > 0 ? t / copy : 0.0, sum > 0 ? t / sum : 0.0);
  }

  std::printf("\nGoals at %d samples:\n", kSummaryBlockSize);
  const std::vector<std::string> names = formulaNames();
  const auto name = [&](FormulaId f, const char* family) { return names[static_cast<std::size_t>(f)] + " " + family; };
  const char* families[] = {"BothStreaming", "BStatic", "AStatic"};
  for (const FormulaId f : {FormulaId::APlusB, FormulaId::AMinusB, FormulaId::BMinusA, FormulaId::MinAB,
                            FormulaId::MaxAB, FormulaId::EqlAB}) {
    for (const char* family : families)
      summary.check(name(f, family), summary.at(name(f, family)) / sum, 1.25, "the a+b loop");
  }
  for (const FormulaId f : {FormulaId::ATimesB, FormulaId::AvgAB}) {
    for (const char* family : families)
      summary.check(name(f, family), summary.at(name(f, family)) / sum, 3.5, "the a+b loop");
  }
  // The quotients whose divisor streams.
  const std::pair<FormulaId, const char*> streamingQuotients[] = {{FormulaId::AOverB, "BothStreaming"},
                                                                  {FormulaId::AOverB, "AStatic"},
                                                                  {FormulaId::BOverA, "BothStreaming"},
                                                                  {FormulaId::BOverA, "BStatic"}};
  for (const auto& [f, family] : streamingQuotients) {
    const double kernel = summary.at(name(f, family));
    const double oneSample = summary.at(names[static_cast<std::size_t>(f)] + " one-sample " + family);
    summary.check(name(f, family), kernel / sum, 5.0, "the a+b loop");
    summary.check(name(f, family), kernel / oneSample, 0.5, "its one-sample definition");
  }
  // "No slower than BothStreaming", with 5 % for the noise of a shared machine.
  for (std::int32_t f = 0; f < kFormulaCount; ++f) {
    const auto id = static_cast<FormulaId>(f);
    const double both = summary.at(name(id, "BothStreaming"));
    for (const char* family : {"BStatic", "AStatic"}) {
      summary.check(name(id, family), summary.at(name(id, family)) / both, 1.05, "BothStreaming");
    }
  }
  // The rows that call pow and fmod, against bare loops over the library
  // computing the same cells. On 32-bit Windows the library's pow and fmod
  // run on the x87 and cost several times what glibc's do, so the lanes gain
  // more there.
#if defined(_WIN32)
  constexpr double kPowGoal = 0.15, kRootGoal = 0.2, kModGoal = 0.3;
#else
  constexpr double kPowGoal = 0.6, kRootGoal = 0.75, kModGoal = 0.6;
#endif
  const std::tuple<FormulaId, const char*, double> libraryCalls[] = {
      {FormulaId::APowB, "pow bare loop", kPowGoal},    {FormulaId::BPowA, "pow bare loop", kPowGoal},
      {FormulaId::ARootB, "root bare loop", kRootGoal}, {FormulaId::BRootA, "root bare loop", kRootGoal},
      {FormulaId::AModB, "fmod bare loop", kModGoal},   {FormulaId::BModA, "fmod bare loop", kModGoal}};
  for (const auto& [f, bare, goal] : libraryCalls) {
    for (const char* family : families)
      summary.check(name(f, family), summary.at(name(f, family)) / summary.at(bare), goal, bare);
  }
  // Subnormal samples cost at most twice the normal ones, kernel by kernel.
  for (std::int32_t f = 0; f < kFormulaCount; ++f) {
    for (const char* family : families) {
      const std::string kernel = name(static_cast<FormulaId>(f), family);
      summary.check(subnormalCaseName(kernel), summary.at(subnormalCaseName(kernel)) / summary.at(kernel), 2.0,
                    "its normal samples");
    }
  }
  // On the subnormal samples the library's own cost changes too: fmod's
  // with the quotients of tiny divisors, pow's with the special operands.
  for (const FormulaId f : {FormulaId::AModB, FormulaId::BModA, FormulaId::APowB}) {
    for (const char* family : families) {
      const std::string kernel = subnormalCaseName(name(f, family));
      const std::string library = subnormalCaseName(names[static_cast<std::size_t>(f)] + " one-sample " + family);
      summary.show(kernel, summary.at(kernel) / summary.at(library), "the library, one by one");
    }
  }
  // The products and quotients against the a+b loop, with both inputs
  // streaming or (the quotients) with a static dividend and a streaming
  // divisor; and the average.
#if defined(_WIN32)
  constexpr double kAverageGoal = 2.2;
#else
  constexpr double kAverageGoal = 2.0;
#endif
  const std::tuple<FormulaId, const char*, double> arithmetic[] = {
      {FormulaId::ATimesB, "BothStreaming", 1.6}, {FormulaId::AOverB, "BothStreaming", 3.5},
      {FormulaId::BOverA, "BothStreaming", 3.5},  {FormulaId::AOverB, "AStatic", 1.8},
      {FormulaId::BOverA, "BStatic", 1.8},        {FormulaId::AvgAB, "BothStreaming", kAverageGoal}};
  for (const auto& [f, family, goal] : arithmetic)
    summary.check(name(f, family), summary.at(name(f, family)) / sum, goal, "the a+b loop");
  // A static base's logarithm is found once: each sample pays for the rest
  // of pow only.
  const std::pair<FormulaId, const char*> staticBases[] = {{FormulaId::APowB, "AStatic"},
                                                           {FormulaId::ARootB, "AStatic"},
                                                           {FormulaId::BPowA, "BStatic"},
                                                           {FormulaId::BRootA, "BStatic"}};
  for (const auto& [f, family] : staticBases) {
    summary.check(name(f, family), summary.at(name(f, family)) / summary.at(name(f, "BothStreaming")), 0.6,
                  "BothStreaming");
  }
  // Streaming pow against the best public vectorised pow (where measured).
  summary.check(name(FormulaId::APowB, "BothStreaming"),
                summary.at(name(FormulaId::APowB, "BothStreaming")) / summary.at("pow libmvec loop"), 0.9,
                "glibc's libmvec pow loop");
  // A call of one sample against one library call.
#if defined(_WIN32)
  constexpr double kOneSampleGoal = 0.5;
#else
  constexpr double kOneSampleGoal = 1.5;
#endif
  for (const char* family : families) {
    summary.check(name(FormulaId::APowB, family) + " (1 sample)",
                  summary.at(name(FormulaId::APowB, family), 1) / summary.at("pow bare loop", 1), kOneSampleGoal,
                  "pow bare loop, 1 sample");
  }
  std::printf("%d goal(s) missed\n", summary.missed());
  return summary.missed();
}

}  // namespace qym::bench
