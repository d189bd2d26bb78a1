// A value that a module copies (an echo, a mirror, the operand that min or
// max chooses, the value a failed solve keeps) keeps its 32-bit pattern,
// signalling NaNs included, through each module file that carries float
// values. On 32-bit x86 a float returned by value passes the x87 stack,
// which quiets a signalling NaN, so these cases fail there if any function
// on a value's way hands it back as a float; on 64-bit builds they hold
// trivially. Everything here, the test's own helpers included, moves values
// as bit patterns.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "host/dsp_instance.h"
#include "host/gui_instance.h"
#include "host/module_library.h"

namespace qym {
namespace {

using host::DspInstance;
using host::GuiInstance;

// Signalling NaNs (quiet bit clear) of both signs, and a quiet NaN with a
// payload as a control.
constexpr std::uint32_t kPatterns[] = {0x7FA00001U, 0xFFA00001U, 0x7F800001U, 0x7FC12345U};
constexpr std::uint32_t kOne = 0x3F800000U;

enum Formula : std::int32_t { AModB = 6, MinAB = 12, MaxAB = 14 };
enum Mode : std::int16_t { ABtoC = 0, BCtoA = 6 };

class NanBits : public testing::TestWithParam<std::uint32_t> {};

std::string patternName(const testing::TestParamInfo<std::uint32_t>& info) {
  char text[16];
  std::snprintf(text, sizeof text, "x%08X", info.param);
  return text;
}

// ---- Math Float: the audio side ----

struct FloatDsp {
  FloatDsp() : dsp(host::loadedModule("qym_math_f")) {
    dsp.open();
    a = dsp.input("A");
    b = dsp.input("B");
    outA = dsp.output("A");
    outC = dsp.output("C");
  }
  // Settings only, until the start-up sequence has run.
  void start(Mode mode, Formula formula) {
    for (int i = 0; i < 3; ++i) {
      dsp.setEnum(dsp.parameter("Calculate"), mode);
      dsp.setInt(dsp.input("GUI 2 DSP"), formula);
    }
  }
  void set(std::int32_t pin, std::uint32_t bits) {
    dsp.writeMember(pin, bits);
    dsp.update(pin, static_cast<std::int32_t>(PinStatus::ChangedOnce));
  }
  DspInstance dsp;
  std::int32_t a = 0, b = 0, outA = 0, outC = 0;
};

TEST_P(NanBits, MathFloatEchoAndMinMaxKeepTheOperand) {
  const std::uint32_t nan = GetParam();
  for (const Formula formula : {MinAB, MaxAB}) {
    SCOPED_TRACE(formula);
    FloatDsp m;
    m.start(ABtoC, formula);
    m.set(m.b, kOne);
    m.set(m.a, nan);  // a compared with NaN is false: both choose A
    EXPECT_EQ(m.dsp.memberBits(m.outA), nan);
    EXPECT_EQ(m.dsp.memberBits(m.outC), nan);
    EXPECT_EQ(m.dsp.transcript().sent(m.outC).back().time, m.dsp.clock());
  }
}

TEST_P(NanBits, MathFloatFailedSolveKeepsTheValue) {
  const std::uint32_t nan = GetParam();
  FloatDsp m;
  m.start(BCtoA, AModB);  // a mod b solved for A always fails
  m.set(m.a, nan);
  m.set(m.b, kOne);
  EXPECT_EQ(m.dsp.memberBits(m.outA), nan);
}

// ---- Math Volts: static operands, the constant, the kernels ----

constexpr auto kStatic = static_cast<std::int32_t>(PinStatus::ChangedOnce);
constexpr auto kStreaming = static_cast<std::int32_t>(PinStatus::Streaming);
constexpr std::int32_t kGui2Dsp = 0, kA = 1, kB = 2, kC = 3;
constexpr std::int32_t kSamples = 7;  // four lanes and a tail of three

void fillBits(std::span<float> buffer, std::uint32_t bits) {
  for (float& sample : buffer) std::memcpy(&sample, &bits, sizeof bits);
}

std::uint32_t sampleBits(std::span<float> buffer, std::size_t i) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &buffer[i], sizeof bits);
  return bits;
}

TEST_P(NanBits, MathVoltsMinMaxChooseTheNaNBitForBit) {
  const std::uint32_t nan = GetParam();
  struct Row {
    const char* what;
    Formula formula;
    bool aStreams, bStreams;
    std::uint32_t a, b;  // the chosen operand is the NaN in every row
  };
  const Row rows[] = {
      {"both static: min chooses a", MinAB, false, false, nan, kOne},
      {"both static: max chooses a", MaxAB, false, false, nan, kOne},
      {"B static: min chooses b", MinAB, true, false, kOne, nan},
      {"B static: max chooses b", MaxAB, true, false, kOne, nan},
      {"A static: min chooses B", MinAB, false, true, kOne, nan},
      {"both streaming: max chooses B", MaxAB, true, true, kOne, nan},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const bool blockSizeSet : {false, true}) {
      SCOPED_TRACE(blockSizeSet ? "block size set" : "block size not set");
      DspInstance dsp(host::loadedModule("qym_math_v"));
      if (blockSizeSet) dsp.setBlockSize(64);
      dsp.open();
      fillBits(dsp.buffer(kC), 0x7FC0DEADU);
      dsp.setInt(kGui2Dsp, row.formula);
      fillBits(dsp.buffer(kA), row.a);
      fillBits(dsp.buffer(kB), row.b);
      dsp.update(kA, row.aStreams ? kStreaming : kStatic);
      dsp.update(kB, row.bStreams ? kStreaming : kStatic);
      dsp.run(kSamples);
      for (std::size_t i = 0; i < kSamples; ++i) EXPECT_EQ(sampleBits(dsp.buffer(kC), i), nan) << "sample " << i;
    }
  }
}

// ---- Math GuiFloat: values read from and written to the host ----

constexpr std::int32_t kCalculatePin = 0, kFormulaPin = 1, kInA = 2, kInB = 3, kInC = 4;
constexpr std::int32_t kOutA = 5, kOutC = 7;

GuiInstance& startGui(GuiInstance& gui, Mode mode, Formula formula) {
  gui.setInt(kCalculatePin, mode);
  gui.setInt(kFormulaPin, formula);
  gui.initialise(true);
  return gui;
}

void editBits(GuiInstance& gui, std::int32_t pin, std::uint32_t bits) {
  gui.setInt(pin, static_cast<std::int32_t>(bits));
  gui.notifyChanged(pin);
}

TEST_P(NanBits, MathGuiFloatMirrorAndMinMaxKeepTheOperand) {
  const std::uint32_t nan = GetParam();
  for (const Formula formula : {MinAB, MaxAB}) {
    SCOPED_TRACE(formula);
    GuiInstance gui(host::loadedModule("qym_math_gf"));
    startGui(gui, ABtoC, formula);
    editBits(gui, kInB, kOne);
    editBits(gui, kInA, nan);
    EXPECT_EQ(gui.bits(kOutA), nan);
    EXPECT_EQ(gui.bits(kInC), nan);
    EXPECT_EQ(gui.bits(kOutC), nan);
  }
}

TEST_P(NanBits, MathGuiFloatFailedSolveKeepsTheValue) {
  const std::uint32_t nan = GetParam();
  GuiInstance gui(host::loadedModule("qym_math_gf"));
  startGui(gui, BCtoA, AModB);
  editBits(gui, kInA, nan);
  editBits(gui, kInB, kOne);
  EXPECT_EQ(gui.bits(kInA), nan);
  EXPECT_EQ(gui.bits(kOutA), nan);
}

INSTANTIATE_TEST_SUITE_P(Patterns, NanBits, testing::ValuesIn(kPatterns), patternName);

}  // namespace
}  // namespace qym
