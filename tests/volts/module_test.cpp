// "QYM Math Volts" through the module file and our host: descriptor and pin
// table, kernel choice by pin status, the formulas' cells in every family,
// the constant fill with its sleep requests, and the editor side.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "formula/formula.h"
#include "formula/x87_precision.h"
#include "host/dsp_instance.h"
#include "host/gui_instance.h"
#include "host/module_library.h"
#include "modules/volts/fast_reciprocal.h"
#include "modules/volts/kernel_family.h"
#include "tests/volts/library_cases.h"

namespace qym {
namespace {

using host::DspInstance;
using host::GuiInstance;
using host::Sent;
using host::Written;

// DSP indices and statuses.
constexpr std::int32_t kGui2Dsp = 0, kA = 1, kB = 2, kC = 3;
constexpr auto kStatic = static_cast<std::int32_t>(PinStatus::Static);
constexpr auto kChangedOnce = static_cast<std::int32_t>(PinStatus::ChangedOnce);
constexpr auto kStreaming = static_cast<std::int32_t>(PinStatus::Streaming);

constexpr std::uint32_t kMarker = 0x7FC0DEADU;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

std::uint32_t bitsOf(float x) { return std::bit_cast<std::uint32_t>(x); }

const host::ModuleLibrary& voltsLibrary() { return host::loadedModule("qym_math_v"); }

// One DSP instance with C's buffer marked, so that an unwritten or stray
// sample shows. The clock stays at 0 unless a test moves it. The block size
// is set as a host sets it, so that static values are read inside the block.
class VoltsDsp {
 public:
  explicit VoltsDsp(std::int32_t blockSize = 1024) {
    dsp.setBlockSize(blockSize);
    dsp.open();
    markC();
  }
  void markC() { std::ranges::fill(dsp.buffer(kC), std::bit_cast<float>(kMarker)); }
  float c(std::size_t i) { return dsp.buffer(kC)[i]; }
  void setFormula(std::int32_t formula) { dsp.setInt(kGui2Dsp, formula); }
  void setFormula(FormulaId formula) { setFormula(static_cast<std::int32_t>(formula)); }
  // The value a static input holds at the current clock, reported once.
  void setStatic(std::int32_t pin, float value) {
    dsp.buffer(pin)[static_cast<std::size_t>(dsp.clock() - dsp.bufferClock())] = value;
    dsp.update(pin, kChangedOnce);
  }
  // A static input as a host holds it: its whole buffer at the value.
  void holdStatic(std::int32_t pin, float value) {
    std::ranges::fill(dsp.buffer(pin), value);
    dsp.update(pin, kChangedOnce);
  }
  // Fills `count` samples from the clock's place in the buffer with `value`.
  void setStreaming(std::int32_t pin, float value, std::int32_t count = 8) {
    const auto at = static_cast<std::size_t>(dsp.clock() - dsp.bufferClock());
    std::fill_n(dsp.buffer(pin).begin() + static_cast<std::ptrdiff_t>(at), count, value);
    dsp.update(pin, kStreaming);
  }
  // A static input's buffer past the clock is never read: poison it.
  void poisonAfterClock(std::int32_t pin) {
    const auto at = static_cast<std::size_t>(dsp.clock() - dsp.bufferClock());
    std::fill(dsp.buffer(pin).begin() + static_cast<std::ptrdiff_t>(at) + 1, dsp.buffer(pin).end(), kNaN);
  }
  // Puts A and B into `family` with these values and `formula` on "GUI 2 DSP".
  void enter(KernelFamily family, FormulaId formula, float a, float b) {
    const bool aStreaming = aStreams(family);
    const bool bStreaming = bStreams(family);
    setFormula(formula);
    aStreaming ? setStreaming(kA, a) : setStatic(kA, a);
    bStreaming ? setStreaming(kB, b) : setStatic(kB, b);
    if (!aStreaming) poisonAfterClock(kA);
    if (!bStreaming) poisonAfterClock(kB);
  }
  ProcessFunction process() const { return dsp.record()->process; }

  DspInstance dsp{voltsLibrary()};
};

// ---------------------------------------------------------------------------
// Descriptor and pins

TEST(VoltsDescriptor, NameAndAboutText) {
  ModuleProperties properties{};
  ASSERT_EQ(voltsLibrary().getModuleProperties()(0, &properties), 1);
  EXPECT_STREQ(properties.name, "QYM Math Volts");
  EXPECT_EQ(properties.id, properties.name);
  EXPECT_EQ(properties.interfaceVersion, 2230);
  EXPECT_STREQ(properties.about,
               "QYM Math Volts, v1.0.0\nBy QYM Math, 06-Oct-06\n\nWebsite: https://qym-math.example\n\n"
               "Email: qym-math@example.org\n\n"
               "This module allows various math functions to be performed with Voltage pins.\n\n"
               "Formula chooses the formula you wish to perform.\n"
               "A, B, and C are the inputs/outputs for the formulas.\n\n"
               "Formula changes take effect immediately.");
}

TEST(VoltsDescriptor, PinTableAndDspNumbering) {
  struct Row {
    const char* name;
    PinDirection direction;
    PinDataType type;
    const char* defaultValue;
    const char* listText;
    std::uint32_t flags;
    std::int32_t dspIndex;
  };
  const Row expected[] = {
      {"GUI 2 DSP", PinDirection::Input, PinDataType::Int, "", "", kGui2DspFlags, 0},
      {"Formula", PinDirection::Input, PinDataType::Enum, "0",
       "a+b->c,a-b->c,b-a->c,a*b->c,a/b->c,b/a->c,a mod b->c,b mod a->c,a^b->c,b^a->c,a^1/b->c,b^1/a->c,"
       "min(a.b)->c,avg(a.b)->c,max(a.b)->c,eql(a.b)->c",
       PinFlag::GuiSide, -1},
      {"A", PinDirection::Input, PinDataType::Voltage, "0", "", 0, 1},
      {"B", PinDirection::Input, PinDataType::Voltage, "0", "", 0, 2},
      {"C", PinDirection::Output, PinDataType::Voltage, "0", "", 0, 3},
  };
  DspInstance dsp(voltsLibrary());
  const auto& descriptions = dsp.readDescriptions();
  ASSERT_EQ(descriptions.size(), std::size(expected));
  std::set<void*> variables;
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    const auto& d = descriptions[i];
    EXPECT_EQ(d.name, expected[i].name);
    EXPECT_EQ(d.direction(), expected[i].direction);
    EXPECT_EQ(d.dataType(), expected[i].type);
    EXPECT_EQ(d.defaultValue, expected[i].defaultValue);
    EXPECT_EQ(d.properties.defaultValue == nullptr, std::string(expected[i].defaultValue).empty());
    EXPECT_EQ(d.listText, expected[i].listText);
    EXPECT_EQ(d.flags(), expected[i].flags);
    EXPECT_EQ(d.dspIndex, expected[i].dspIndex);
    EXPECT_NE(d.properties.variable, nullptr);
    variables.insert(d.properties.variable);
  }
  EXPECT_EQ(variables.size(), descriptions.size()) << "each pin binds its own member";
  PinProperties none{};
  EXPECT_EQ(dsp.dispatch(6, 5, 0, reinterpret_cast<HostWord>(&none)), 0);
  EXPECT_EQ(dsp.dispatch(6, -1, 0, reinterpret_cast<HostWord>(&none)), 0);
}

// ---------------------------------------------------------------------------
// Open and the choice of kernel

TEST(VoltsKernelChoice, OpenAddsAAndBAndSleepsAfterOneBlock) {
  DspInstance dsp(voltsLibrary());
  dsp.setBlockSize(64);
  dsp.open();
  EXPECT_EQ(dsp.transcript().count(DspHostOpcode::ProcessFunctionChanged), 1U) << "the second install changes nothing";
  EXPECT_TRUE(dsp.transcript().sent().empty());
  for (std::size_t i = 0; i < 64; ++i) {
    dsp.buffer(kA)[i] = 0.25F * static_cast<float>(i);
    dsp.buffer(kB)[i] = -0.5F;
  }
  dsp.run(63);
  EXPECT_EQ(dsp.transcript().count(DspHostOpcode::SleepRequest), 0U);
  dsp.run(1);
  EXPECT_EQ(dsp.transcript().count(DspHostOpcode::SleepRequest), 1U);
  for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(dsp.buffer(kC)[i], 0.25F * static_cast<float>(i) - 0.5F) << i;
}

// A host that holds fewer pins than described binds no buffer to the
// missing ones: nothing is computed, every block only asks for sleep.
TEST(VoltsKernelChoice, AHostWithFewerPinsOnlyGetsSleepRequests) {
  DspInstance dsp(voltsLibrary(), {.pinCount = 3});
  dsp.open();
  dsp.setInt(kGui2Dsp, 3);
  dsp.update(kA, kStreaming);
  dsp.update(kB, kStreaming);
  dsp.transcript().clear();
  dsp.process(0, 16);
  dsp.process(16, 16);
  EXPECT_EQ(dsp.transcript().count(DspHostOpcode::SleepRequest), 2U);
  EXPECT_TRUE(dsp.transcript().sent().empty());
}

// Each case by the statuses of A and B: what is installed, whether the host
// hears of it, C's status, and which buffers the installed routine reads
// (a static input's value comes from the clock's sample, its buffer is not
// read afterwards).
TEST(VoltsKernelChoice, CaseByPinStatus) {
  struct Case {
    std::int32_t statusA, statusB;
    KernelFamily family;
  };
  const Case cases[] = {
      {kStreaming, kStreaming, KernelFamily::BothStreaming}, {kStreaming, kChangedOnce, KernelFamily::BStatic},
      {kStreaming, kStatic, KernelFamily::BStatic},          {kChangedOnce, kStreaming, KernelFamily::AStatic},
      {kStatic, kStreaming, KernelFamily::AStatic},          {kChangedOnce, kChangedOnce, KernelFamily::BothStatic},
      {kStatic, kChangedOnce, KernelFamily::BothStatic},
  };
  std::set<ProcessFunction> streamingEntries;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "A " << c.statusA << ", B " << c.statusB);
    VoltsDsp volts;
    const ProcessFunction countdown = volts.process();
    DspInstance& dsp = volts.dsp;
    dsp.setClock(40);  // buffers start at clock 0: the static value is sample 40
    for (std::size_t i = 0; i < 80; ++i) {
      dsp.buffer(kA)[i] = 0.5F + 0.01F * static_cast<float>(i);
      dsp.buffer(kB)[i] = 0.25F - 0.001F * static_cast<float>(i);
    }
    volts.setFormula(FormulaId::AMinusB);
    dsp.transcript().clear();
    dsp.update(kA, c.statusA);
    dsp.update(kB, c.statusB);

    const bool streams = c.family != KernelFamily::BothStatic;
    EXPECT_EQ(dsp.transcript().sent(kC).back(), (Sent{kC, 0.0, 40, streams ? kStreaming : kChangedOnce}));
    if (streams) {
      EXPECT_NE(volts.process(), countdown);
      EXPECT_GE(dsp.transcript().count(DspHostOpcode::ProcessFunctionChanged), 1U);
      streamingEntries.insert(volts.process());
    } else {
      EXPECT_EQ(volts.process(), countdown);
      EXPECT_EQ(dsp.transcript().count(DspHostOpcode::ProcessFunctionChanged), 0U);
    }

    const float a40 = dsp.buffer(kA)[40], b40 = dsp.buffer(kB)[40];
    const bool aStatic = c.family == KernelFamily::AStatic || c.family == KernelFamily::BothStatic;
    const bool bStatic = c.family == KernelFamily::BStatic || c.family == KernelFamily::BothStatic;
    if (aStatic) volts.poisonAfterClock(kA);
    if (bStatic) volts.poisonAfterClock(kB);
    std::vector<float> a(dsp.buffer(kA).begin(), dsp.buffer(kA).begin() + 80);
    std::vector<float> b(dsp.buffer(kB).begin(), dsp.buffer(kB).begin() + 80);
    dsp.run(32);
    for (std::size_t i = 40; i < 72; ++i) {
      const double expected = static_cast<double>(aStatic ? a40 : a[i]) - static_cast<double>(bStatic ? b40 : b[i]);
      ASSERT_EQ(volts.c(i), static_cast<float>(expected)) << "sample " << i;
    }
    EXPECT_EQ(bitsOf(volts.c(39)), kMarker);
    EXPECT_EQ(bitsOf(volts.c(72)), kMarker);
  }
  EXPECT_EQ(streamingEntries.size(), 3U) << "one kernel per streaming family";
}

TEST(VoltsKernelChoice, AnUpdateThatChangesNothingOnlyTransmitsCAgain) {
  VoltsDsp volts;
  volts.enter(KernelFamily::BothStreaming, FormulaId::AMinusB, 1.0F, 0.5F);
  const ProcessFunction installed = volts.process();
  volts.dsp.setClock(7);
  volts.dsp.transcript().clear();
  volts.dsp.update(kA, kStreaming);
  volts.dsp.update(kC, kStatic);  // an update of C chooses again, too
  EXPECT_EQ(volts.dsp.transcript().count(DspHostOpcode::ProcessFunctionChanged), 0U);
  EXPECT_EQ(volts.process(), installed);
  EXPECT_EQ(volts.dsp.transcript().sent(kC), (std::vector<Sent>{{kC, 0.0, 7, kStreaming}, {kC, 0.0, 7, kStreaming}}));
}

TEST(VoltsKernelChoice, ANewStaticValueKeepsTheKernelAndIsUsedFromTheNextBlock) {
  VoltsDsp volts;
  volts.enter(KernelFamily::BStatic, FormulaId::ATimesB, 0.5F, 0.2F);
  volts.dsp.process(0, 4);
  EXPECT_EQ(volts.c(0), 1.0F);
  const ProcessFunction installed = volts.process();
  volts.dsp.transcript().clear();
  volts.setStatic(kB, 0.3F);
  EXPECT_EQ(volts.dsp.transcript().count(DspHostOpcode::ProcessFunctionChanged), 0U);
  EXPECT_EQ(volts.process(), installed);
  volts.dsp.process(0, 4);
  const float tenB = static_cast<float>(10.0 * static_cast<double>(0.3F));
  EXPECT_EQ(volts.c(3), static_cast<float>(static_cast<double>(tenB) * 0.5));
}

TEST(VoltsKernelChoice, AFormulaOutsideTheListKeepsTheKernelOrTheConstant) {
  for (const std::int32_t formula : {16, -1, 0x10000}) {
    SCOPED_TRACE(formula);
    VoltsDsp streaming;
    streaming.enter(KernelFamily::BothStreaming, FormulaId::AMinusB, 1.0F, 0.25F);
    const ProcessFunction installed = streaming.process();
    streaming.dsp.transcript().clear();
    streaming.setFormula(formula);
    EXPECT_EQ(streaming.process(), installed);
    EXPECT_EQ(streaming.dsp.transcript().count(DspHostOpcode::ProcessFunctionChanged), 0U);
    EXPECT_EQ(streaming.dsp.transcript().sent(kC), (std::vector<Sent>{{kC, 0.0, 0, kStreaming}}));
    streaming.dsp.process(0, 8);
    EXPECT_EQ(streaming.c(7), 0.75F);

    VoltsDsp constant;
    constant.enter(KernelFamily::BothStatic, FormulaId::APlusB, 0.5F, 0.25F);
    constant.setFormula(formula);
    constant.setStatic(kA, 2.0F);  // new values, but no formula to compute them with
    constant.dsp.process(0, 8);
    EXPECT_EQ(constant.c(7), 0.75F);
    EXPECT_EQ(constant.dsp.transcript().sent(kC).back().status, kChangedOnce);
  }
}

// ---------------------------------------------------------------------------
// Constant output and sleep

TEST(VoltsConstant, FillsTheStretchAndSleepsOncePerBlockSize) {
  VoltsDsp volts(64);
  DspInstance& dsp = volts.dsp;
  volts.setFormula(FormulaId::ATimesB);
  volts.holdStatic(kA, 0.5F);
  volts.holdStatic(kB, 0.2F);
  const auto sleeps = [&] { return dsp.transcript().count(DspHostOpcode::SleepRequest); };

  dsp.run(40);
  EXPECT_EQ(sleeps(), 0U);
  EXPECT_EQ(volts.c(0), 1.0F);
  EXPECT_EQ(volts.c(39), 1.0F);
  EXPECT_EQ(bitsOf(volts.c(40)), kMarker);
  dsp.run(30);  // 70 samples: one request, and a full block size again from here
  EXPECT_EQ(sleeps(), 1U);
  dsp.run(60);
  EXPECT_EQ(sleeps(), 1U);
  dsp.run(4);
  EXPECT_EQ(sleeps(), 2U);

  // A new formula within a count: the new constant fills the rest of it,
  // and the count goes on. The inputs are read at the clock, which must lie
  // within the block that the host's buffers now hold.
  dsp.run(20);
  dsp.transcript().clear();
  dsp.restartBuffers();
  volts.setFormula(FormulaId::APlusB);
  EXPECT_EQ(dsp.transcript().count(DspHostOpcode::ProcessFunctionChanged), 0U);
  EXPECT_EQ(dsp.transcript().sent(kC).back().status, kChangedOnce);
  dsp.run(43);
  EXPECT_EQ(sleeps(), 0U);
  dsp.run(1);
  EXPECT_EQ(sleeps(), 1U);
  EXPECT_EQ(volts.c(0), 0.7F);
  EXPECT_EQ(volts.c(43), 0.7F);
  EXPECT_EQ(volts.c(44), 1.0F) << "the earlier constant stays past the stretch";

  // Eight stretches of 16 are two block sizes.
  dsp.transcript().clear();
  for (int i = 0; i < 8; ++i) dsp.run(16);
  EXPECT_EQ(sleeps(), 2U);
  dsp.process(0, 0);
  dsp.process(5, -3);
  EXPECT_EQ(sleeps(), 2U);
}

TEST(VoltsConstant, StreamingCasesNeverAskToSleep) {
  for (const KernelFamily family : {KernelFamily::BothStreaming, KernelFamily::BStatic, KernelFamily::AStatic}) {
    VoltsDsp volts(64);
    volts.enter(family, FormulaId::APlusB, 0.5F, 0.25F);
    for (int i = 0; i < 40; ++i) volts.dsp.run(16);
    EXPECT_EQ(volts.dsp.transcript().count(DspHostOpcode::SleepRequest), 0U) << toString(family);
  }
}

// ---------------------------------------------------------------------------
// The formulas' cells

constexpr double kTenth = 0.100000001490116119384765625;  // the float nearest 0.1
float single(double x) { return static_cast<float>(x); }
double wide(float x) { return x; }
float tenOf(float x) { return single(10.0 * wide(x)); }
float tenthOf(float x) { return single(wide(x) * kTenth); }
float tenthOverOf(float x) { return single(wide(single(1.0 / wide(x))) * kTenth); }
float oneOverTenOf(float x) { return single(1.0 / (10.0 * wide(x))); }
float copyIf(bool condition, float x, float otherwise) { return condition ? x : otherwise; }

// A cell of the kernel table for A and B (samples or static values by the
// family). A cell that divides by a streaming value is `approximate`: the
// true reciprocal stands in for the estimate, which only has to be within
// 2^-20.
struct Cell {
  float value;
  bool approximate = false;
};

Cell tableCell(FormulaId formula, KernelFamily family, float A, float B) {
  const bool bStatic = family == KernelFamily::BStatic, aStatic = family == KernelFamily::AStatic;
  const bool constant = family == KernelFamily::BothStatic;
  // The estimate's special values: NaN for zeros, subnormals, infinities and
  // NaN; 0 where 1/x is below the normal range.
  const auto reciprocal = [](float x) {
    if (std::fpclassify(x) != FP_NORMAL) return kNaN;
    const float r = single(1.0 / wide(x));
    return std::fpclassify(r) == FP_NORMAL ? r : 0.0F;
  };
  switch (formula) {
    case FormulaId::APlusB: return {single(wide(A) + wide(B))};
    case FormulaId::AMinusB: return {single(wide(A) - wide(B))};
    case FormulaId::BMinusA: return {single(wide(B) - wide(A))};
    case FormulaId::ATimesB:
      if (bStatic) return {single(wide(tenOf(B)) * wide(A))};
      if (aStatic) return {single(wide(tenOf(A)) * wide(B))};
      return {single((wide(A) * wide(B)) * 10.0)};
    case FormulaId::AOverB:
      if (bStatic) return {single(wide(tenthOverOf(B)) * wide(A))};
      if (aStatic) return {single(wide(reciprocal(B)) * wide(tenthOf(A))), true};
      if (constant) return {single((wide(A) / wide(B)) * kTenth)};
      return {single((wide(reciprocal(B)) * wide(A)) * kTenth), true};
    case FormulaId::BOverA:
      if (aStatic) return {single(wide(tenthOverOf(A)) * wide(B))};
      if (bStatic) return {single(wide(reciprocal(A)) * wide(tenthOf(B))), true};
      if (constant) return {single((wide(B) / wide(A)) * kTenth)};
      return {single((wide(reciprocal(A)) * wide(B)) * kTenth), true};
    case FormulaId::AModB: return {single(std::fmod(wide(A), wide(B)))};
    case FormulaId::BModA: return {single(std::fmod(wide(B), wide(A)))};
    case FormulaId::APowB:
      return {single(std::pow(aStatic ? wide(tenOf(A)) : 10.0 * wide(A), bStatic ? wide(tenOf(B)) : 10.0 * wide(B)) *
                     kTenth)};
    case FormulaId::BPowA:
      return {single(std::pow(bStatic ? wide(tenOf(B)) : 10.0 * wide(B), aStatic ? wide(tenOf(A)) : 10.0 * wide(A)) *
                     kTenth)};
    case FormulaId::ARootB: {
      const double base = aStatic ? wide(tenOf(A)) : 10.0 * wide(A);
      if (bStatic) return {single(std::pow(base, wide(oneOverTenOf(B))) * kTenth)};
      if (constant) return {single(std::pow(base, 1.0 / (10.0 * wide(B))) * kTenth)};
      return {single(std::pow(base, wide(reciprocal(tenOf(B)))) * kTenth), true};
    }
    case FormulaId::BRootA: {
      const double base = bStatic ? wide(tenOf(B)) : 10.0 * wide(B);
      if (aStatic) return {single(std::pow(base, wide(oneOverTenOf(A))) * kTenth)};
      if (constant) return {single(std::pow(base, 1.0 / (10.0 * wide(A))) * kTenth)};
      return {single(std::pow(base, wide(reciprocal(tenOf(A)))) * kTenth), true};
    }
    case FormulaId::MinAB: return {constant ? copyIf(B < A, B, A) : copyIf(A < B, A, B)};
    case FormulaId::AvgAB: return {single((wide(A) + wide(B)) * 0.5)};
    case FormulaId::MaxAB: return {constant ? copyIf(B > A, B, A) : copyIf(A > B, A, B)};
    case FormulaId::EqlAB: return {copyIf(A == B, bStatic ? B : A, 0.0F)};
  }
  return {kNaN};
}

::testing::AssertionResult matches(const Cell& expected, float actual) {
  const float e = expected.value;
  if (std::isnan(e) && std::isnan(actual)) return ::testing::AssertionSuccess();
  if (bitsOf(e) == bitsOf(actual)) return ::testing::AssertionSuccess();
  if (expected.approximate && std::isfinite(e) && e != 0.0F &&
      std::fabs(wide(actual) / wide(e) - 1.0) <= std::ldexp(1.0, -17)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "expected " << e << " (0x" << std::hex << bitsOf(e) << "), got " << actual
                                       << " (0x" << bitsOf(actual) << ")";
}

// C's samples 0..7 after one process call in `family`.
std::vector<float> computeC(FormulaId formula, KernelFamily family, float a, float b) {
  VoltsDsp volts;
  volts.enter(family, formula, a, b);
  volts.dsp.process(0, 8);
  return {volts.dsp.buffer(kC).begin(), volts.dsp.buffer(kC).begin() + 8};
}

void expectCellsInEveryFamily(FormulaId formula, float a, float b) {
  ExtendedPrecisionScope reference;
  for (const KernelFamily family : kKernelFamilies) {
    const Cell expected = tableCell(formula, family, a, b);
    const std::vector<float> c = computeC(formula, family, a, b);
    for (const float sample : c) {
      ASSERT_TRUE(matches(expected, sample))
          << "formula " << static_cast<int>(formula) << ", " << toString(family) << ", A " << a << ", B " << b;
    }
  }
}

TEST(VoltsFormulas, EveryCellOfTheTable) {
  const std::pair<float, float> pairs[] = {{0.5F, 0.2F},  {-0.3F, 0.7F},   {0.7F, 0.2F},    {0.2F, 0.3F},
                                           {0.8F, 0.3F},  {0.35F, -0.05F}, {0.0F, 0.4F},    {0.3F, 0.3F},
                                           {-0.0F, 0.0F}, {1e-3F, 2.5F},   {-0.45F, 0.15F}, {3.0e38F, 3.0e38F}};
  for (std::int32_t f = 0; f < kFormulaCount; ++f) {
    for (const auto& [a, b] : pairs) expectCellsInEveryFamily(static_cast<FormulaId>(f), a, b);
  }
}

// The examples that show the volt scaling and the order of operations.
TEST(VoltsFormulas, ScalingExamples) {
  struct Example {
    FormulaId formula;
    float a, b, c;
    double tolerance;
  };
  const Example examples[] = {
      {FormulaId::ATimesB, 0.5F, 0.2F, 1.0F, 0.0},   // 5 V times 2 V is 10 V
      {FormulaId::AOverB, 0.5F, 0.2F, 0.25F, 4e-7},  // 2.5 V
      {FormulaId::APowB, 0.2F, 0.3F, 0.8F, 2e-6},    // 2^3 V
      {FormulaId::ARootB, 0.8F, 0.3F, 0.2F, 2e-6},   // the cube root of 8 V
      {FormulaId::AModB, 0.7F, 0.2F, 0.1F, 1e-6},    // unscaled
      {FormulaId::AvgAB, 3.0e38F, 3.0e38F, 3.0e38F, 0.0}, {FormulaId::EqlAB, 0.3F, 0.3F, 0.3F, 0.0},
      {FormulaId::EqlAB, 0.3F, 0.30001F, 0.0F, 0.0},
  };
  for (const Example& e : examples) {
    for (const KernelFamily family : kKernelFamilies) {
      const float c = computeC(e.formula, family, e.a, e.b)[3];
      EXPECT_NEAR(c, e.c, e.tolerance) << "formula " << static_cast<int>(e.formula) << ", " << toString(family);
    }
  }
}

// Where the families and BothStatic part ways: zero divisors, NaN in the
// comparisons, and which operand eql copies.
TEST(VoltsFormulas, ZeroAndNaNRules) {
  struct Rule {
    FormulaId formula;
    float a, b;
    float families;  // the three kernel families
    float constant;  // BothStatic
  };
  const float payload = std::bit_cast<float>(0x7FC12345U);
  const Rule rules[] = {
      {FormulaId::AOverB, 0.5F, 0.0F, kNaN, kInf},  // streaming zero: NaN (static zero: see below)
      {FormulaId::AOverB, 0.0F, 0.0F, kNaN, kNaN}, {FormulaId::BOverA, 0.5F, 0.0F, 0.0F, 0.0F},
      {FormulaId::AModB, 0.5F, 0.0F, kNaN, kNaN},  {FormulaId::BModA, 0.0F, 0.5F, kNaN, kNaN},
      {FormulaId::MinAB, kNaN, 1.0F, 1.0F, kNaN},  {FormulaId::MinAB, 1.0F, payload, payload, 1.0F},
      {FormulaId::MaxAB, kNaN, 1.0F, 1.0F, kNaN},  {FormulaId::MaxAB, 1.0F, payload, payload, 1.0F},
      {FormulaId::EqlAB, kNaN, kNaN, 0.0F, 0.0F},  {FormulaId::EqlAB, 1.0F, payload, 0.0F, 0.0F},
  };
  for (const Rule& r : rules) {
    for (const KernelFamily family : kKernelFamilies) {
      const bool bZeroStatic = r.formula == FormulaId::AOverB && family == KernelFamily::BStatic && r.b == 0.0F;
      if (bZeroStatic) continue;  // the static-zero divisor has its own expectations below
      const float expected = family == KernelFamily::BothStatic ? r.constant : r.families;
      const float c = computeC(r.formula, family, r.a, r.b)[5];
      const bool same =
          bitsOf(c) == bitsOf(expected) ||
          (std::isnan(expected) && std::isnan(c) && r.formula != FormulaId::MinAB && r.formula != FormulaId::MaxAB);
      EXPECT_TRUE(same) << "formula " << static_cast<int>(r.formula) << ", " << toString(family) << ", A " << r.a
                        << ", B " << r.b << ": got " << c;
    }
  }

  // A static zero divisor is a multiplication by an infinite reciprocal.
  EXPECT_EQ(computeC(FormulaId::AOverB, KernelFamily::BStatic, 0.5F, 0.0F)[0], kInf);
  EXPECT_EQ(computeC(FormulaId::AOverB, KernelFamily::BStatic, -0.5F, 0.0F)[0], -kInf);
  EXPECT_EQ(computeC(FormulaId::AOverB, KernelFamily::BStatic, 0.5F, -0.0F)[0], -kInf);
  EXPECT_TRUE(std::isnan(computeC(FormulaId::AOverB, KernelFamily::BStatic, 0.0F, 0.0F)[0]));
  EXPECT_EQ(computeC(FormulaId::BOverA, KernelFamily::AStatic, 0.0F, 0.5F)[0], kInf);
  // A zero root index: NaN from a streaming one, an infinite exponent from a static one.
  EXPECT_TRUE(std::isnan(computeC(FormulaId::ARootB, KernelFamily::BothStreaming, 0.5F, 0.0F)[0]));
  EXPECT_TRUE(std::isnan(computeC(FormulaId::ARootB, KernelFamily::AStatic, 0.5F, 0.0F)[0]));
  EXPECT_EQ(computeC(FormulaId::ARootB, KernelFamily::BStatic, 0.5F, 0.0F)[0], kInf);
  EXPECT_EQ(computeC(FormulaId::ARootB, KernelFamily::BStatic, 0.05F, 0.0F)[0], 0.0F);
  EXPECT_EQ(computeC(FormulaId::ARootB, KernelFamily::BothStatic, 0.5F, 0.0F)[0], kInf);

  // eql copies A when both stream, else the static input: −0 against +0.
  EXPECT_EQ(bitsOf(computeC(FormulaId::EqlAB, KernelFamily::BothStreaming, -0.0F, 0.0F)[0]), bitsOf(-0.0F));
  EXPECT_EQ(bitsOf(computeC(FormulaId::EqlAB, KernelFamily::BStatic, -0.0F, 0.0F)[0]), bitsOf(0.0F));
  EXPECT_EQ(bitsOf(computeC(FormulaId::EqlAB, KernelFamily::AStatic, -0.0F, 0.0F)[0]), bitsOf(-0.0F));
  EXPECT_EQ(bitsOf(computeC(FormulaId::EqlAB, KernelFamily::BothStatic, -0.0F, 0.0F)[0]), bitsOf(-0.0F));
}

// A streaming divisor: a zero sample is NaN, its neighbours are right; tiny
// and huge divisors keep their reciprocal (not −∞, not 2/d).
TEST(VoltsFormulas, StreamingDivisorPerSample) {
  VoltsDsp volts;
  volts.enter(KernelFamily::BothStreaming, FormulaId::AOverB, 1.0F, 0.2F);
  const float divisors[] = {0.2F, 0.0F, -0.0F, 1e-40F, 1e-30F, -1e-30F, 1e30F, 4.0F};
  std::ranges::copy(divisors, volts.dsp.buffer(kB).begin());
  volts.dsp.process(0, 8);
  for (std::size_t i = 0; i < std::size(divisors); ++i) {
    const double d = divisors[i];
    if (std::fpclassify(divisors[i]) != FP_NORMAL) {
      EXPECT_TRUE(std::isnan(volts.c(i))) << "divisor " << d;
    } else {
      const double exact = (1.0 / d) * kTenth;
      EXPECT_NEAR(volts.c(i), exact, std::fabs(exact) * std::ldexp(1.0, -19)) << "divisor " << d;
    }
  }
}

// The bottom of the float range through the module file: streaming samples
// that are subnormal, on either side of the smallest normal and of twice it,
// zeros, and ordinary values among them (so that sums, halves, products and
// quotients become subnormal or underflow to 0 from normal operands), against
// static values of the same kinds, in every family of the formulas that do
// not call the library. A quotient by a streaming value may differ from the
// true reciprocal's cell by the estimate's 2^-20, which below the normal
// range is at most one unit of 2^-149.
TEST(VoltsFormulas, SubnormalSamplesInEveryFamily) {
  const std::uint32_t edges[] = {0x00000001U, 0x00000003U, 0x00400001U, 0x007FFFFFU, 0x00800000U,
                                 0x00800001U, 0x00FFFFFFU, 0x01000000U, 0x01000001U, 0x00000000U};
  std::vector<float> samples;
  for (std::uint32_t k = 0; samples.size() < 512; ++k) {
    const std::uint32_t sign = (k * 7) % 3 == 0 ? 0x80000000U : 0U;
    const std::uint32_t hash = k * 2654435761U;
    switch (k % 4) {
      case 0: samples.push_back(std::bit_cast<float>(sign | edges[(k / 4) % std::size(edges)])); break;
      case 1: samples.push_back(std::bit_cast<float>(sign | (hash >> 7))); break;  // exponent field 0 to 3
      case 2: samples.push_back(std::bit_cast<float>(sign | (hash >> 8))); break;  // a subnormal or 2^-126
      default: samples.push_back((sign ? -0.05F : 0.2F) + 0.0001F * static_cast<float>(k % 89)); break;
    }
  }
  const float statics[] = {std::bit_cast<float>(0x00000005U),
                           -std::bit_cast<float>(0x00800000U),
                           std::bit_cast<float>(0x00FFFFFFU),
                           0.2F,
                           -0.0F,
                           std::ldexp(1.0F, -100)};
  const FormulaId formulas[] = {FormulaId::APlusB, FormulaId::AMinusB, FormulaId::BMinusA, FormulaId::ATimesB,
                                FormulaId::AOverB, FormulaId::BOverA,  FormulaId::MinAB,   FormulaId::AvgAB,
                                FormulaId::MaxAB,  FormulaId::EqlAB};
  const auto close = [](const Cell& expected, float actual) {
    if (matches(expected, actual)) return true;
    const double e = expected.value, c = actual;
    return expected.approximate && std::isfinite(e) &&
           std::fabs(c - e) <= std::max(std::fabs(e) * std::ldexp(1.0, -17), std::ldexp(1.0, -149));
  };
  for (const FormulaId formula : formulas) {
    for (const KernelFamily family : {KernelFamily::BothStreaming, KernelFamily::BStatic, KernelFamily::AStatic}) {
      for (const float value : statics) {
        VoltsDsp volts;
        volts.enter(family, formula, value, value);
        const bool aStreams = family != KernelFamily::AStatic, bStreams = family != KernelFamily::BStatic;
        // B runs a few samples behind A, so that the pairs differ.
        for (std::size_t i = 0; i < samples.size(); ++i) {
          if (aStreams) volts.dsp.buffer(kA)[i] = samples[i];
          if (bStreams) volts.dsp.buffer(kB)[i] = samples[(i + 5) % samples.size()];
        }
        volts.dsp.process(0, static_cast<std::int32_t>(samples.size()));
        ExtendedPrecisionScope reference;
        for (std::size_t i = 0; i < samples.size(); ++i) {
          const float A = aStreams ? samples[i] : value;
          const float B = bStreams ? samples[(i + 5) % samples.size()] : value;
          ASSERT_TRUE(close(tableCell(formula, family, A, B), volts.c(i)))
              << "formula " << static_cast<int>(formula) << ", " << toString(family) << ", sample " << i << ", A 0x"
              << std::hex << bitsOf(A) << ", B 0x" << bitsOf(B) << ": got 0x" << bitsOf(volts.c(i));
        }
      }
    }
  }
}

// No kernel, and no constant fill, writes outside [start, start + count).
TEST(VoltsFormulas, NothingOutsideTheStretchIsWritten) {
  const std::pair<std::int32_t, std::int32_t> stretches[] = {{0, 0}, {5, 0}, {7, -3}, {3, 1}, {1, 7}, {13, 33}, {2, 4}};
  for (std::int32_t f = 0; f < kFormulaCount; ++f) {
    for (const KernelFamily family : kKernelFamilies) {
      VoltsDsp volts;
      volts.enter(family, static_cast<FormulaId>(f), 0.3F, 0.6F);
      for (std::size_t i = 0; i < 64; ++i) {
        if (family != KernelFamily::AStatic && family != KernelFamily::BothStatic) volts.dsp.buffer(kA)[i] = 0.3F;
        if (family != KernelFamily::BStatic && family != KernelFamily::BothStatic) volts.dsp.buffer(kB)[i] = 0.6F;
      }
      for (const auto& [start, count] : stretches) {
        volts.markC();
        volts.dsp.process(start, count);
        for (std::int32_t i = 0; i < 64; ++i) {
          const bool inside = i >= start && i < start + count;
          ASSERT_EQ(bitsOf(volts.c(static_cast<std::size_t>(i))) != kMarker, inside)
              << "formula " << f << ", " << toString(family) << ", stretch " << start << " + " << count << ", sample "
              << i;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The rows that call pow and fmod, bit for bit

// The cell of rows 6 to 11 exactly as defined, the library computing it; a
// streaming root index goes through the specified reciprocal (estimate and
// refinement, the same instruction on the same processor), not a division.
float libraryCell(FormulaId formula, KernelFamily family, float A, float B) {
  const bool aStatic = family == KernelFamily::AStatic, bStatic = family == KernelFamily::BStatic;
  const auto ten = [](float x, bool isStatic) { return isStatic ? wide(tenOf(x)) : 10.0 * wide(x); };
  const auto index = [](float x, bool isStatic) {
    return isStatic ? wide(oneOverTenOf(x)) : wide(volts::fastReciprocal(tenOf(x)));
  };
  switch (formula) {
    case FormulaId::AModB: return single(std::fmod(wide(A), wide(B)));
    case FormulaId::BModA: return single(std::fmod(wide(B), wide(A)));
    case FormulaId::APowB: return single(std::pow(ten(A, aStatic), ten(B, bStatic)) * wide(kTenth));
    case FormulaId::BPowA: return single(std::pow(ten(B, bStatic), ten(A, aStatic)) * wide(kTenth));
    case FormulaId::ARootB: return single(std::pow(ten(A, aStatic), index(B, bStatic)) * wide(kTenth));
    case FormulaId::BRootA: return single(std::pow(ten(B, bStatic), index(A, aStatic)) * wide(kTenth));
    default: return kNaN;
  }
}

// Full blocks of varied operands (library_cases.h) through the module file,
// in every family; a static input takes a new value from the same mix for
// every block. NaNs too must be the library's, bit for bit: a sample may
// not depend on whether the lanes or the library computed it, which changes
// with the way a host cuts its blocks.
TEST(VoltsLibraryRows, EverySampleIsTheLibrarysCell) {
  constexpr std::size_t kBlock = 1024;
  constexpr int kBlocks = 12;
  volts_cases::LibraryCases cases(20261218);
  const FormulaId rows[] = {FormulaId::AModB, FormulaId::BModA,  FormulaId::APowB,
                            FormulaId::BPowA, FormulaId::ARootB, FormulaId::BRootA};
  for (const FormulaId formula : rows) {
    for (const KernelFamily family : {KernelFamily::BothStreaming, KernelFamily::BStatic, KernelFamily::AStatic}) {
      for (int block = 0; block < kBlocks; ++block) {
        const auto operands = cases.make(formula, kBlock);
        const auto [staticA, staticB] = operands[static_cast<std::size_t>(block) * 37 % kBlock];
        VoltsDsp volts;
        volts.enter(family, formula, staticA, staticB);
        for (std::size_t i = 0; i < kBlock; ++i) {
          if (family != KernelFamily::AStatic) volts.dsp.buffer(kA)[i] = operands[i].first;
          if (family != KernelFamily::BStatic) volts.dsp.buffer(kB)[i] = operands[i].second;
        }
        volts.dsp.process(0, static_cast<std::int32_t>(kBlock) - block);  // the tails too
        ExtendedPrecisionScope reference;
        for (std::size_t i = 0; i + block < kBlock; ++i) {
          const float A = family == KernelFamily::AStatic ? staticA : operands[i].first;
          const float B = family == KernelFamily::BStatic ? staticB : operands[i].second;
          const float expected = libraryCell(formula, family, A, B);
          const float actual = volts.c(i);
          ASSERT_EQ(bitsOf(expected), bitsOf(actual))
              << "formula " << static_cast<int>(formula) << ", " << toString(family) << ", sample " << i << ", A " << A
              << " (0x" << std::hex << bitsOf(A) << "), B " << B << " (0x" << bitsOf(B) << "): expected 0x"
              << bitsOf(expected) << ", got 0x" << bitsOf(actual);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The editor side

TEST(VoltsEditor, ForwardsTheClampedFormula) {
  struct Case {
    bool flag;
    std::int32_t formulaHeld;
    std::vector<Written> writes;
  };
  const Case cases[] = {
      {false, 9, {{1, 0}, {0, 0}, {0, 0}}},  // a fresh instance starts from formula 0
      {true, 20, {{1, 15}, {0, 15}}},
      {true, -3, {{1, 0}, {0, 0}}},
      {true, 7, {{0, 7}}},
  };
  for (const bool notifyOnWrite : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "flag " << c.flag << ", held " << c.formulaHeld << ", notify "
                                        << notifyOnWrite);
      GuiInstance gui(voltsLibrary(), {.notifyOnWrite = notifyOnWrite});
      gui.setInt(1, c.formulaHeld);
      gui.initialise(c.flag);
      EXPECT_EQ(gui.transcript().written(), c.writes);
    }
  }
}

TEST(VoltsEditor, OnlyFormulaChangesAreForwarded) {
  GuiInstance gui(voltsLibrary(), {.notifyOnWrite = true});
  gui.initialise(true);
  gui.transcript().clear();
  gui.editInt(1, 20);
  EXPECT_EQ(gui.transcript().written(), (std::vector<Written>{{1, 15}, {0, 15}}));
  gui.transcript().clear();
  gui.editInt(0, 5);
  EXPECT_TRUE(gui.transcript().written().empty());
  EXPECT_EQ(gui.getInt(0), 5);
}

TEST(VoltsEditor, TheFormulaReachesTheAudioSide) {
  VoltsDsp volts;
  GuiInstance gui(voltsLibrary());
  gui.connect(volts.dsp);
  gui.initialise(true);
  volts.setStreaming(kA, 0.5F);
  volts.setStreaming(kB, 0.2F);
  gui.editInt(1, static_cast<std::int32_t>(FormulaId::ATimesB));
  volts.dsp.process(0, 8);
  EXPECT_EQ(volts.c(7), 1.0F);
  EXPECT_EQ(volts.dsp.getInt(kGui2Dsp), 3);
}

}  // namespace
}  // namespace qym
