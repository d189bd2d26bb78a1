// "QYM Math Int" through the binary interface: what differs from Math Float
// (pin table, echo and count in the start-up sequence, rounding of every
// output, the Rounding Mode setting) and the editor side's Formula at
// description 3.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "host/fpu_environment.h"
#include "host/gui_instance.h"
#include "tests/float/event_math_harness.h"
#include "tests/support/environment_sweep.h"

namespace qym::eventmath {
namespace {

constexpr const char* kModule = "qym_math_i";
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();

enum Formula : std::int32_t { APlusB = 0, AMinusB = 1, ATimesB = 3, AOverB = 4, AModB = 6, ARootB = 10 };
enum Rounding : std::int16_t { Truncate = 0, RoundOff = 1, RoundUp = 2 };

class Harness : public EventMathHarness<std::int32_t> {
 public:
  Harness() : EventMathHarness(kModule), roundingPin(dsp.parameter("Rounding Mode")) {}

  void rounding(std::int16_t mode) { dsp.setEnum(roundingPin, mode); }

  // Six updates of the settings only: the start-up sequence ends with the
  // solve on A = B = C = 0, and no input has changed yet.
  void startWithSettings(std::int16_t mode, std::int32_t formulaId, std::int16_t roundingMode = Truncate) {
    for (int i = 0; i < 2; ++i) {
      rounding(roundingMode);
      calculate(mode);
      formula(formulaId);
    }
    dsp.transcript().clear();
  }

  std::int32_t roundingPin;
};

TEST(MathIntDescriptor, NameIdAboutAndVersion) {
  ModuleProperties properties{};
  ASSERT_EQ(moduleLibrary(kModule).getModuleProperties()(0, &properties), 1);
  EXPECT_STREQ(properties.name, "QYM Math Int");
  EXPECT_EQ(properties.id, properties.name);
  EXPECT_EQ(std::string(properties.about), expectedAbout("QYM Math Int, v1.0.0", "Int"));
  EXPECT_EQ(properties.interfaceVersion, 2230);
}

TEST(MathIntDescriptor, PinTable) {
  host::DspInstance dsp(moduleLibrary(kModule));
  using enum PinDirection;
  expectPinTable(dsp, {
                          {"GUI 2 DSP", Input, PinDataType::Int, nullptr, nullptr, kGui2DspFlags, 0},
                          {"Rounding Mode", Parameter, PinDataType::Enum, "0", "Truncate=0,Round Off,Round Up",
                           PinFlag::Host20000, 1},
                          {"Calculate", Parameter, PinDataType::Enum, "0", kCalculateListText, PinFlag::Host20000, 2},
                          {"Formula", Input, PinDataType::Enum, "0", kFormulaListText, PinFlag::GuiSide, -1},
                          {"A", Input, PinDataType::Int, "0", nullptr, 0, 3},
                          {"B", Input, PinDataType::Int, "0", nullptr, 0, 4},
                          {"C", Input, PinDataType::Int, "0", nullptr, 0, 5},
                          {"A", Output, PinDataType::Int, "0", nullptr, 0, 6},
                          {"B", Output, PinDataType::Int, "0", nullptr, 0, 7},
                          {"C", Output, PinDataType::Int, "0", nullptr, 0, 8},
                          {"Error", Output, PinDataType::Bool, "0", nullptr, PinFlag::Host20000, 9},
                      });
}

TEST(MathIntOpen, InstallsTheSleepingProcess) {
  host::DspInstance dsp(moduleLibrary(kModule));
  dsp.open();
  EXPECT_EQ(dsp.transcript().count(22), 1U);
  dsp.process(0, 64);
  EXPECT_EQ(dsp.transcript().count(10), 1U);
}

// ---- The start-up sequence: every update counts once ----

TEST(MathIntStartup, PinOrderZeroesFirstAndSendsAllAtTheSixthUpdate) {
  Harness h;
  h.formula(AMinusB);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(A, 0), h.out(B, 0), h.out(C, 0)}));
  h.rounding(Truncate);
  h.calculate(0);
  h.set(A, 9);
  h.set(B, 4);
  EXPECT_TRUE(h.sends().empty()) << "echoes are held back during the start-up sequence";
  h.set(C, 20);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.errorSent(false), h.out(A, 9, 1), h.out(B, 4, 1), h.out(C, 5, 1)}));
  // From here on an echo is sent at once, stamped clock + 0.
  h.set(A, 10);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(A, 10), h.errorSent(false), h.out(C, 6)}));
}

// The first update of all zeroes the outputs even when it is an input; the
// start-up solve then sends that input's value, not the zero.
TEST(MathIntStartup, InputEchoedBeforeTheZeroingIsSentWithItsValue) {
  for (const Letter first : {A, B, C}) {
    SCOPED_TRACE(testing::Message() << "first update " << static_cast<char>('A' + first));
    Harness h;
    h.set(first, 7);
    EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(A, 0), h.out(B, 0), h.out(C, 0)}));
    // "AC>b": the start-up solve gives B = C - A, so a first B is solved
    // over; A and C show the echoed value.
    h.calculate(3);
    h.formula(APlusB);
    h.rounding(Truncate);
    h.formula(APlusB);
    h.formula(APlusB);
    std::array<double, 3> values{};
    values[first] = 7;
    values[B] = values[C] - values[A];
    EXPECT_EQ(h.sends(), (std::vector<Sent>{h.errorSent(false), h.out(A, values[A], 1), h.out(B, values[B], 1),
                                            h.out(C, values[C], 1)}));
  }
}

TEST(MathIntStartup, EchoesHeldBackCarryTheirValues) {
  Harness h;
  h.set(B, 4);
  h.set(A, 9);
  h.set(A, 11);  // the last value counts
  h.calculate(0);
  h.formula(AMinusB);
  h.sends();
  h.rounding(Truncate);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.errorSent(false), h.out(A, 11, 1), h.out(B, 4, 1), h.out(C, 7, 1)}));
}

TEST(MathIntStartup, SettingsOnlyThenNothingToSolve) {
  Harness h;
  h.startWithSettings(0, AOverB);
  h.formula(ATimesB);
  h.rounding(RoundUp);
  h.calculate(5);
  EXPECT_TRUE(h.sends().empty());
}

// ---- Propagation, as in Math Float, on Int pins ----

TEST(MathIntCalculate, ChangeSolvesTheModesColumn) {
  struct Row {
    std::int16_t mode;
    Letter changed;
    Letter solved;
    double value;  // from A = B = C = 0 under a-b->c, X changed to 5
  };
  for (const Row& row : {Row{0, A, C, 5}, Row{1, C, B, -5}, Row{2, C, A, 5}, Row{4, B, C, -5}, Row{5, B, A, 5},
                         Row{7, A, C, 5}, Row{8, A, B, 5}, Row{12, A, B, 5}, Row{-3, B, C, -5}}) {
    SCOPED_TRACE(testing::Message() << "mode " << row.mode);
    Harness h;
    h.startWithSettings(row.mode, AMinusB);
    h.set(row.changed, 5);
    EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(row.changed, 5), h.errorSent(false), h.out(row.solved, row.value)}));
  }
}

TEST(MathIntSettings, Gui2DspOutsideTheListComputesNothing) {
  struct Row {
    std::int32_t gui2dsp;
    bool computes;  // as a*b->c; otherwise nothing is computed
  };
  // 65539 and 65540 carry 3 (a*b) and 4 (a/b) in their low 16 bits.
  for (const Row& row : {Row{3, true}, Row{0x10003, false}, Row{0x10004, false}, Row{-65533, false}}) {
    SCOPED_TRACE(row.gui2dsp);
    Harness h;
    h.startWithSettings(0, APlusB);
    h.set(A, 3);  // C = 3
    h.formula(row.gui2dsp);
    h.sends();
    h.set(B, 5);
    EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(B, 5), h.errorSent(false), h.out(C, row.computes ? 15 : 3)}));
  }
}

TEST(MathIntError, FailedSolveKeepsTheValue) {
  Harness h;
  h.startWithSettings(0, AOverB);
  h.set(A, 7);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(A, 7), h.errorSent(true), h.out(C, 0)}));
  h.set(B, 2);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(B, 2), h.errorSent(false), h.out(C, 3)}));
  h.set(B, 0);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(B, 0), h.errorSent(true), h.out(C, 3)}));
}

// ---- Rounding ----

struct RoundingCase {
  std::int32_t a, b;  // C = A / B, computed in double and rounded to float
  std::int16_t mode;
  std::int32_t expected;
};

std::ostream& operator<<(std::ostream& out, const RoundingCase& row) {
  return out << row.a << " / " << row.b << " under Rounding Mode " << row.mode;
}

class MathIntRounding : public testing::TestWithParam<RoundingCase> {};

TEST_P(MathIntRounding, QuotientRoundsByTheMode) {
  const RoundingCase& row = GetParam();
  Harness h;
  h.rounding(row.mode);
  h.formula(AOverB);
  h.calculate(0);
  h.set(A, row.a);
  h.set(B, row.b);
  h.sends();
  h.set(C, 0);  // the sixth update: C solved and sent with A and B
  const std::vector<Sent> sent = h.sends();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), h.out(C, row.expected, 1));
}

constexpr std::int32_t k2p22 = 4194304, k2p23 = 8388608, k2p24 = 16777216, k2p25 = 33554432, k2p26 = 67108864;

// Every expected value from the definitions: Truncate rounds toward minus
// infinity but lifts values less than 1.5 * 2^-24 below an integer; Round Off
// rounds halves up and lifts values less than 1.5 * 2^-24 below a half;
// Round Up rounds toward plus infinity but keeps values up to 2^-25 above an
// integer (exactly 2^-25 is a tie, which goes to the even neighbour).
INSTANTIATE_TEST_SUITE_P(
    Cases, MathIntRounding,
    testing::Values(
        // 3.5 and -3.5
        RoundingCase{7, 2, Truncate, 3}, RoundingCase{7, 2, RoundOff, 4}, RoundingCase{7, 2, RoundUp, 4},
        RoundingCase{-7, 2, Truncate, -4}, RoundingCase{-7, 2, RoundOff, -3}, RoundingCase{-7, 2, RoundUp, -3},
        // halves
        RoundingCase{5, 2, Truncate, 2}, RoundingCase{5, 2, RoundOff, 3}, RoundingCase{5, 2, RoundUp, 3},
        RoundingCase{-5, 2, Truncate, -3}, RoundingCase{-5, 2, RoundOff, -2}, RoundingCase{-5, 2, RoundUp, -2},
        RoundingCase{3, 2, RoundOff, 2}, RoundingCase{-1, 2, RoundOff, 0}, RoundingCase{-1, 2, Truncate, -1},
        // tenths
        RoundingCase{27, 10, Truncate, 2}, RoundingCase{27, 10, RoundOff, 3}, RoundingCase{27, 10, RoundUp, 3},
        RoundingCase{-3, 10, Truncate, -1}, RoundingCase{-3, 10, RoundOff, 0}, RoundingCase{-3, 10, RoundUp, 0},
        RoundingCase{21, 10, RoundUp, 3}, RoundingCase{3, 10, RoundUp, 1}, RoundingCase{-27, 10, RoundUp, -2},
        // whole numbers pass through every mode
        RoundingCase{6, 2, Truncate, 3}, RoundingCase{6, 2, RoundOff, 3}, RoundingCase{6, 2, RoundUp, 3},
        RoundingCase{-6, 2, Truncate, -3}, RoundingCase{-6, 2, RoundOff, -3}, RoundingCase{-6, 2, RoundUp, -3},
        // 1 - 2^-24 is lifted, 1 - 2^-23 is not
        RoundingCase{k2p24 - 1, k2p24, Truncate, 1}, RoundingCase{k2p23 - 1, k2p23, Truncate, 0},
        RoundingCase{k2p24 - 1, k2p24, RoundOff, 1}, RoundingCase{k2p24 - 1, k2p24, RoundUp, 1},
        // -1e-8 is lifted to 0
        RoundingCase{-1, 100000000, Truncate, 0}, RoundingCase{-1, 100000000, RoundOff, 0},
        // 0.5 - 2^-25 and 0.5 - 2^-24 round up, 0.5 - 2^-23 does not
        RoundingCase{k2p24 - 1, k2p25, RoundOff, 1}, RoundingCase{k2p23 - 1, k2p24, RoundOff, 1},
        RoundingCase{k2p22 - 1, k2p23, RoundOff, 0}, RoundingCase{k2p24 - 1, k2p25, Truncate, 0},
        // 1e-8 and 2^-26 stay 0, the tie 2^-25 goes to the even 0, 2^-24 goes up
        RoundingCase{1, 100000000, RoundUp, 0}, RoundingCase{1, k2p26, RoundUp, 0}, RoundingCase{1, k2p25, RoundUp, 0},
        RoundingCase{1, k2p24, RoundUp, 1},
        // a large whole number
        RoundingCase{2000000000, 1, RoundUp, 2000000000}, RoundingCase{-2000000000, 1, Truncate, -2000000000}));

TEST(MathIntRounding, RemainderIsExactUnderEveryMode) {
  for (const std::int16_t mode : {Truncate, RoundOff, RoundUp}) {
    Harness h;
    h.startWithSettings(0, AModB, mode);
    h.set(A, -7);
    h.set(B, 3);
    EXPECT_EQ(h.sends().back(), h.out(C, -1)) << "mode " << mode;
  }
}

TEST(MathIntRounding, ResultsOutsideTheRangeGiveIntMinWithoutError) {
  struct Row {
    Formula formula;
    std::int32_t a, b;
  };
  // 10^10; 10^100 (infinity as a float); the square root of -8 (NaN).
  for (const Row& row : {Row{ATimesB, 100000, 100000}, Row{static_cast<Formula>(8), 10, 100}, Row{ARootB, -8, 2}}) {
    SCOPED_TRACE(row.formula);
    Harness h;
    h.startWithSettings(0, row.formula, RoundOff);
    h.set(A, row.a);
    h.sends();
    h.set(B, row.b);
    EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(B, row.b), h.errorSent(false), h.out(C, kIntMin)}));
  }
}

TEST(MathIntRounding, EchoConvertsThroughFloat) {
  struct Row {
    std::int32_t input;
    std::int32_t echoed;
  };
  for (const std::int16_t mode : {Truncate, RoundOff, RoundUp}) {
    Harness h;
    h.startWithSettings(0, APlusB, mode);
    for (const Row& row : {Row{16777217, 16777216}, Row{-16777217, -16777216}, Row{2147483520, 2147483520},
                           Row{2147483647, kIntMin} /* 2^31 as a float */, Row{kIntMin, kIntMin}}) {
      SCOPED_TRACE(testing::Message() << row.input << " under mode " << mode);
      h.set(A, row.input);
      EXPECT_EQ(h.sends().front(), h.out(A, row.echoed));
    }
  }
}

TEST(MathIntRounding, ValueFieldsKeepTheUnroundedResult) {
  Harness h;
  h.startWithSettings(3, ATimesB);  // "AC>b": B = C / A
  h.set(A, 2);
  h.set(C, 7);
  EXPECT_EQ(h.sends().back(), h.out(B, 3));  // 3.5 shown truncated
  h.calculate(0);                            // C solved again from A and the value 3.5, not from 3
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.errorSent(false), h.out(C, 7)}));
}

TEST(MathIntRounding, ModeChangeResolvesAndConvertsOnlyTheSolvedOutput) {
  Harness h;
  h.startWithSettings(0, AOverB);
  h.set(A, 7);
  h.set(B, 2);
  EXPECT_EQ(h.sends().back(), h.out(C, 3));
  h.rounding(RoundOff);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.errorSent(false), h.out(C, 4)}));
  h.rounding(RoundUp);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.errorSent(false), h.out(C, 4)}));
  h.rounding(7);  // anything but 1 and 2 acts as Truncate
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.errorSent(false), h.out(C, 3)}));
  h.rounding(-1);
  h.sends();
  h.set(A, -7);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(A, -7), h.errorSent(false), h.out(C, -4)}));
}

// ---- Re-entry ----

TEST(MathIntReentry, UpdateRaisedInsideASendIsDropped) {
  Harness h;
  h.startWithSettings(0, AMinusB);
  bool raised = false;
  h.dsp.onHostCall = [&](const host::HostCall& call) {
    if (call.opcode != 0 || raised) return;
    raised = true;
    h.dsp.setInt(h.inputs[B], 100);
    h.rounding(RoundUp);
  };
  h.set(A, 9);
  EXPECT_TRUE(raised);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(A, 9), h.errorSent(false), h.out(C, 9)}));
  h.dsp.onHostCall = nullptr;
  h.set(A, 10);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(A, 10), h.errorSent(false), h.out(C, 10)}));
}

// ---- Editor side: Formula is description 3 ----

struct GuiSide {
  GuiSide(host::GuiOptions options = {}) : gui(moduleLibrary(kModule), options) {}
  std::vector<host::Written> written() {
    std::vector<host::Written> out = gui.transcript().written();
    gui.transcript().clear();
    return out;
  }
  host::GuiInstance gui;
};

TEST(MathIntGui, InitialiseAndFormulaChangesUsePinThree) {
  GuiSide side({.notifyOnWrite = true});
  EXPECT_EQ(side.gui.pin("Formula", PinDirection::Input), 3);
  side.gui.setInt(3, 9);
  side.gui.initialise(false);
  EXPECT_EQ(side.written(), (std::vector<host::Written>{{3, 0}, {0, 0}, {0, 0}}));
  side.gui.editInt(3, 20);
  EXPECT_EQ(side.written(), (std::vector<host::Written>{{3, 15}, {0, 15}}));
  side.gui.editInt(3, -2);
  EXPECT_EQ(side.written(), (std::vector<host::Written>{{3, 0}, {0, 0}}));
  side.gui.editInt(2, 20);  // "Calculate" is the audio side's business
  EXPECT_TRUE(side.written().empty());

  GuiSide restored;
  restored.gui.setInt(3, 12);
  restored.gui.initialise(true);
  EXPECT_EQ(restored.written(), (std::vector<host::Written>{{0, 12}}));
}

TEST(MathIntGui, FormulaChoiceReachesTheAudioSide) {
  Harness h;
  h.startWithSettings(0, AMinusB);
  h.set(A, 7);
  h.set(B, 2);  // C = 5
  h.sends();
  GuiSide side;
  side.gui.connect(h.dsp);
  side.gui.initialise(true);
  side.written();
  h.sends();
  side.gui.editInt(3, AOverB);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.errorSent(false), h.out(C, 3)}));
}

// ---- The host's floating-point environment ----

// The outputs and Error after every update of a run through every formula
// and Calculate mode and Rounding Mode, on inputs whose results are inexact (quotients,
// powers, logarithms, sums of unlike magnitudes, products below the normal
// range), with every call made in `environment`.
std::vector<std::uint32_t> everySolve(const host::CallEnvironment& environment) {
  const host::CallEnvironmentScope scope(environment);
  std::vector<std::uint32_t> out;
  for (std::int32_t formula = 0; formula < 16; ++formula) {
    for (std::int16_t mode = 0; mode < 9; ++mode) {
      const std::int32_t rows[][3] = {{7, 3, -5}, {1000003, 17, 2}, {-9, 4, 11}, {2147483, -3, 5}};
      for (std::int16_t roundingMode = Truncate; roundingMode <= RoundUp; ++roundingMode) {
        Harness h;
        h.startWithSettings(mode, formula, roundingMode);
        for (const auto& row : rows) {
          for (int letter = A; letter <= C; ++letter) {
            h.set(static_cast<Letter>(letter), row[letter]);
            for (int solved = A; solved <= C; ++solved) out.push_back(h.outputBits(static_cast<Letter>(solved)));
            out.push_back(h.dsp.getBool(h.error) ? 1U : 0U);
          }
        }
      }
    }
  }
  return out;
}

// Every solve is defined in round-to-nearest with gradual underflow, and
// these modules leave FTZ and DAZ aside: toward minus or plus infinity or
// toward zero, under FTZ, DAZ or both, the host's environment changes no bit.
TEST(MathIntRounding, SolvesDoNotDependOnTheHostsFloatingPointEnvironment) {
  qym::test::expectTheSameBitsInEveryEnvironment(everySolve);
}

}  // namespace
}  // namespace qym::eventmath
