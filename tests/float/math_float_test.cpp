// "QYM Math Float" through the binary interface: the loaded module file is
// driven with pin updates and GUI opcodes, and the sends and writes in the
// host's transcript are checked.
#include <gtest/gtest.h>

#include <bit>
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

constexpr const char* kModule = "qym_math_f";

class Harness : public EventMathHarness<float> {
 public:
  Harness() : EventMathHarness(kModule) {}

  // Six updates of the settings only: the start-up solve runs on A = B = C
  // = 0, and no input has changed yet.
  void startWithSettings(std::int16_t mode, std::int32_t formulaId) {
    for (int i = 0; i < 3; ++i) {
      calculate(mode);
      formula(formulaId);
    }
    dsp.transcript().clear();
  }
};

// Formula ids and Calculate modes by name, for readable rows.
enum Formula : std::int32_t { APlusB = 0, AMinusB = 1, ATimesB = 3, AOverB = 4, MinAB = 12, EqlAB = 15 };

TEST(MathFloatDescriptor, NameIdAboutAndVersion) {
  ModuleProperties properties{};
  ASSERT_EQ(moduleLibrary(kModule).getModuleProperties()(0, &properties), 1);
  EXPECT_STREQ(properties.name, "QYM Math Float");
  EXPECT_EQ(properties.id, properties.name);
  EXPECT_EQ(std::string(properties.about), expectedAbout("QYM Math Float, v1.0.0", "Float"));
  EXPECT_EQ(properties.interfaceVersion, 2230);
}

TEST(MathFloatDescriptor, PinTable) {
  host::DspInstance dsp(moduleLibrary(kModule));
  using enum PinDirection;
  expectPinTable(dsp, {
                          {"GUI 2 DSP", Input, PinDataType::Int, nullptr, nullptr, kGui2DspFlags, 0},
                          {"Calculate", Parameter, PinDataType::Enum, "0", kCalculateListText, PinFlag::Host20000, 1},
                          {"Formula", Input, PinDataType::Enum, "0", kFormulaListText, PinFlag::GuiSide, -1},
                          {"A", Input, PinDataType::Float, "0", nullptr, 0, 2},
                          {"B", Input, PinDataType::Float, "0", nullptr, 0, 3},
                          {"C", Input, PinDataType::Float, "0", nullptr, 0, 4},
                          {"A", Output, PinDataType::Float, "0", nullptr, 0, 5},
                          {"B", Output, PinDataType::Float, "0", nullptr, 0, 6},
                          {"C", Output, PinDataType::Float, "0", nullptr, 0, 7},
                          {"Error", Output, PinDataType::Bool, "0", nullptr, PinFlag::Host20000, 8},
                      });
}

TEST(MathFloatOpen, InstallsTheSleepingProcess) {
  host::DspInstance dsp(moduleLibrary(kModule));
  dsp.open();
  EXPECT_EQ(dsp.transcript().count(22), 1U);
  dsp.transcript().clear();
  dsp.process(0, 64);
  EXPECT_EQ(dsp.transcript().count(10), 1U);
  EXPECT_TRUE(dsp.transcript().sent().empty());
}

// ---- The start-up sequence ----

enum class Pin { Formula, Calculate, A, B, C, OutputA };

struct Step {
  Pin pin;
  float value;
  // Expected sends: letter 0..2 for A..C, 3 for Error.
  struct Expect {
    int pin;
    double value;
    std::int32_t offset;
  };
  std::vector<Expect> sends;
};

struct StartupCase {
  const char* name;
  std::vector<Step> steps;
};

std::ostream& operator<<(std::ostream& out, const StartupCase& row) { return out << row.name; }

constexpr int kError = 3;

void runSteps(Harness& h, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    switch (step.pin) {
      case Pin::Formula: h.formula(static_cast<std::int32_t>(step.value)); break;
      case Pin::Calculate: h.calculate(static_cast<std::int16_t>(step.value)); break;
      case Pin::A: h.set(A, step.value); break;
      case Pin::B: h.set(B, step.value); break;
      case Pin::C: h.set(C, step.value); break;
      case Pin::OutputA: h.dsp.update(h.outputs[A], 1); break;
    }
    std::vector<Sent> expected;
    for (const Step::Expect& e : step.sends) {
      expected.push_back(e.pin == kError ? h.errorSent(e.value != 0.0, e.offset)
                                         : h.out(static_cast<Letter>(e.pin), e.value, e.offset));
    }
    EXPECT_EQ(h.sends(), expected) << "after update " << i + 1;
  }
}

class MathFloatStartup : public testing::TestWithParam<StartupCase> {};

TEST_P(MathFloatStartup, SendsInOrderWithTheirStamps) {
  Harness h;
  runSteps(h, GetParam().steps);
}

// Mode "AB>c" throughout.
INSTANTIATE_TEST_SUITE_P(
    Orders, MathFloatStartup,
    testing::Values(StartupCase{"PinOrder",
                                {
                                    {Pin::Formula, AMinusB, {{A, 0, 0}, {B, 0, 0}, {C, 0, 0}}},  // countdown 5: zeroed
                                    {Pin::Calculate, 0, {}},                                     // 4
                                    {Pin::A, 9, {{A, 9, 4}}},                                    // echo, 3, then 2
                                    {Pin::B, 4, {{B, 4, 2}, {kError, 0, 0}, {A, 9, 1}, {B, 4, 1}, {C, 5, 1}}},
                                    {Pin::C, 20, {{C, 20, 0}, {kError, 0, 0}, {C, 5, 0}}},  // solved back
                                }},
                    StartupCase{"InputsFirstAreNotZeroed",
                                {
                                    {Pin::A, 9, {{A, 9, 6}}},  // the echo takes the countdown past 5
                                    {Pin::B, 4, {{B, 4, 4}}},
                                    // Formula is still a+b->c from open.
                                    {Pin::C, 1, {{C, 1, 2}, {kError, 0, 0}, {A, 9, 1}, {B, 4, 1}, {C, 13, 1}}},
                                    {Pin::Formula, AMinusB, {{kError, 0, 0}, {C, 5, 0}}},
                                }},
                    StartupCase{"OneInputRepeated",
                                {
                                    {Pin::A, 2, {{A, 2, 6}}},
                                    {Pin::A, 3, {{A, 3, 4}}},
                                    {Pin::A, 5, {{A, 5, 2}, {kError, 0, 0}, {A, 5, 1}, {B, 0, 1}, {C, 5, 1}}},
                                }},
                    // An echo that takes the countdown from 1 to 0 leaves no start-up
                    // step: that update already propagates.
                    StartupCase{"EchoEndsTheSequence",
                                {
                                    {Pin::Formula, AMinusB, {{A, 0, 0}, {B, 0, 0}, {C, 0, 0}}},
                                    {Pin::Calculate, 0, {}},
                                    {Pin::Formula, AMinusB, {}},
                                    {Pin::Calculate, 0, {}},
                                    {Pin::Formula, AMinusB, {}},  // countdown 1
                                    {Pin::A, 9, {{A, 9, 1}, {kError, 0, 0}, {C, 9, 0}}},
                                }},
                    StartupCase{"OutputUpdatesCountOnce",
                                {
                                    {Pin::Formula, AMinusB, {{A, 0, 0}, {B, 0, 0}, {C, 0, 0}}},
                                    {Pin::OutputA, 0, {}},     // 4
                                    {Pin::A, 9, {{A, 9, 4}}},  // 2
                                    {Pin::OutputA, 0, {}},     // 1
                                    {Pin::B, 4, {{B, 4, 1}, {kError, 0, 0}, {C, 5, 0}}},
                                }},
                    StartupCase{"SettingsOnlyThenNothingToSolve",
                                {
                                    {Pin::Calculate, 0, {{A, 0, 0}, {B, 0, 0}, {C, 0, 0}}},
                                    {Pin::Formula, AOverB, {}},
                                    {Pin::Calculate, 0, {}},
                                    {Pin::Formula, AOverB, {}},
                                    {Pin::Calculate, 0, {}},
                                    // 0 / 0 fails at the start-up solve; C keeps 0.
                                    {Pin::Formula, AOverB, {{kError, 1, 0}, {A, 0, 1}, {B, 0, 1}, {C, 0, 1}}},
                                    // No input has changed: a settings change solves nothing.
                                    {Pin::Formula, ATimesB, {}},
                                    {Pin::Calculate, 4, {}},
                                }}),
    [](const testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.name); });

// Every stamp is taken from the clock as it reads at that send.
TEST(MathFloatStamps, ReadTheClockAtEachSend) {
  Harness h;
  h.startWithSettings(0, AMinusB);
  h.dsp.onHostCall = [&](const host::HostCall& call) {
    if (call.opcode == 0) h.dsp.setClock(h.dsp.clock() + 10);
  };
  h.set(A, 9);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(A, 9, 0), h.errorSent(false, 10), h.out(C, 9, 20)}));
}

// ---- Propagation ----

// Which value a mode solves at start-up and after a change of A, B and C.
struct ModeCase {
  std::int16_t mode;
  Letter atStartup;
  std::array<Letter, 3> afterChange;
};

std::ostream& operator<<(std::ostream& out, const ModeCase& row) { return out << "mode " << row.mode; }

class MathFloatCalculate : public testing::TestWithParam<ModeCase> {};

// Start-up with A = 9, B = 4, C = 0 under a-b->c: solving C gives 5, B
// gives A - C = 9, A gives B + C = 4.
TEST_P(MathFloatCalculate, StartupSolvesTheModesValue) {
  const ModeCase& row = GetParam();
  Harness h;
  h.calculate(row.mode);
  h.formula(AMinusB);
  h.set(A, 9);
  h.set(B, 4);
  const std::array<std::array<double, 3>, 3> sentAfter{{{4, 4, 0}, {9, 9, 0}, {9, 4, 5}}};
  const auto& values = sentAfter[row.atStartup];
  const std::vector<Sent> all = h.sends();
  ASSERT_GE(all.size(), 4U);
  EXPECT_EQ(
      std::vector<Sent>(all.end() - 4, all.end()),
      (std::vector<Sent>{h.errorSent(false), h.out(A, values[0], 1), h.out(B, values[1], 1), h.out(C, values[2], 1)}));
}

// From A = B = C = 0 under a-b->c, a change of X to 5 solves the mode's value
// for X: C = A - B, B = A - C, A = B + C.
TEST_P(MathFloatCalculate, ChangeSolvesTheModesColumn) {
  const ModeCase& row = GetParam();
  for (const Letter changed : {A, B, C}) {
    SCOPED_TRACE(testing::Message() << "change of " << static_cast<char>('A' + changed));
    Harness h;
    h.startWithSettings(row.mode, AMinusB);
    const Letter solved = row.afterChange[changed];
    std::array<float, 3> v{};
    v[changed] = 5;
    const std::array<double, 3> solution{v[B] + v[C], v[A] - v[C], v[A] - v[B]};
    h.set(changed, 5);
    EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(changed, 5), h.errorSent(false), h.out(solved, solution[solved])}));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, MathFloatCalculate,
                         testing::Values(ModeCase{0, C, {C, C, C}}, ModeCase{1, C, {C, C, B}},
                                         ModeCase{2, C, {C, C, A}}, ModeCase{3, B, {B, B, B}},
                                         ModeCase{4, B, {B, C, B}}, ModeCase{5, B, {B, A, B}},
                                         ModeCase{6, A, {A, A, A}}, ModeCase{7, A, {C, A, A}},
                                         ModeCase{8, A, {B, A, A}}));

TEST(MathFloatCalculate, OutOfRangeModeActsAsTheNearestEnd) {
  // A change of A solves C in mode 0 and B in mode 8 ("BC>a & Ac>b").
  for (const auto& [raw, solvesB] :
       std::vector<std::pair<std::int16_t, bool>>{{-1, false}, {-32768, false}, {9, true}, {12, true}, {32767, true}}) {
    SCOPED_TRACE(raw);
    Harness h;
    h.startWithSettings(3, AMinusB);
    h.calculate(raw);
    h.set(A, 5);
    EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(A, 5), h.errorSent(false), solvesB ? h.out(B, 5) : h.out(C, 5)}));
  }
}

TEST(MathFloatCalculate, ExampleOfModeACtoBAndBCtoA) {
  Harness h;
  h.startWithSettings(5, AMinusB);  // "AC>b & Bc>a"
  h.set(A, 10);                     // B = A - C = 10
  h.set(C, 6);                      // B = 4
  h.sends();
  h.set(B, 3);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(B, 3), h.errorSent(false), h.out(A, 9)}));
}

// ---- Error report ----

TEST(MathFloatError, FailedSolveKeepsTheValueAndIsReportedOnEverySolve) {
  Harness h;
  h.startWithSettings(0, AOverB);  // the start-up solve 0 / 0 already failed
  h.set(A, 7);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(A, 7), h.errorSent(true), h.out(C, 0)}));
  h.set(B, 2);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(B, 2), h.errorSent(false), h.out(C, 3.5)}));
  h.set(B, -0.0F);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(B, 0), h.errorSent(true), h.out(C, 3.5)}));
  EXPECT_TRUE(h.dsp.getBool(h.error));
  h.set(B, 4);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(B, 4), h.errorSent(false), h.out(C, 1.75)}));
  EXPECT_FALSE(h.dsp.getBool(h.error));
}

TEST(MathFloatError, OverflowAndNaNAreValuesNotErrors) {
  Harness h;
  h.startWithSettings(0, ATimesB);
  h.set(A, 1.0e30F);
  h.set(B, 1.0e30F);
  EXPECT_EQ(h.sends().back(), h.out(C, std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(h.dsp.getBool(h.error));

  // min copies A, and a NaN keeps its payload all the way to the output.
  const auto marked = std::bit_cast<float>(std::uint32_t{0x7FA00005});
  h.formula(MinAB);
  h.set(A, marked);
  EXPECT_EQ(h.outputBits(A), 0x7FA00005U);
  EXPECT_EQ(h.outputBits(C), 0x7FA00005U);
  EXPECT_FALSE(h.dsp.getBool(h.error));
}

// The test main runs every test with the host's x87 precision at 64, 53 and
// 24 bits. This power's exact value lies 0.6 double units above a float
// midpoint; the runtime's pow at 53 bits falls below it, so a module that
// let the host's precision through would send the float one unit lower.
// Expected: the exact power rounded to float (computed with 200-bit
// arithmetic), 2.78737531e22.
TEST(MathFloatPrecision, PowerDoesNotDependOnTheHostsX87Precision) {
  Harness h;
  h.startWithSettings(0, 8);  // a^b->c
  h.set(A, 0x1.dd982ap+19F);
  h.set(B, 0x1.df995cp+1F);
  EXPECT_EQ(h.outputBits(C), 0x64BCE141U);
  EXPECT_EQ(h.sends().back(), h.out(C, 0x1.79c282p+74));
}

// ---- Settings take effect at once ----

TEST(MathFloatSettings, FormulaAndCalculateChangesResolveTheLastChange) {
  Harness h;
  h.startWithSettings(0, AMinusB);
  h.set(A, 9);
  h.set(B, 4);
  h.sends();
  h.formula(ATimesB);  // re-solves by the column of B
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.errorSent(false), h.out(C, 36)}));
  h.calculate(6);  // "BC>a": A = C / B
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.errorSent(false), h.out(A, 9)}));
  h.calculate(4);  // "AC>b & aB>c": a change of B solves C
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.errorSent(false), h.out(C, 36)}));
}

TEST(MathFloatSettings, Gui2DspOutsideTheListComputesNothing) {
  struct Row {
    std::int32_t gui2dsp;
    bool computes;  // as a*b->c; otherwise nothing is computed
  };
  // 65539 and 65540 carry 3 (a*b) and 4 (a/b) in their low 16 bits.
  for (const Row& row : {Row{3, true}, Row{0x10003, false}, Row{0x10004, false}, Row{16, false}, Row{-1, false},
                         Row{0x8000, false}, Row{std::numeric_limits<std::int32_t>::min() + 3, false}}) {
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

// ---- Re-entry ----

TEST(MathFloatReentry, UpdateRaisedInsideASendIsDropped) {
  Harness h;
  h.startWithSettings(0, AMinusB);
  bool raised = false;
  h.dsp.onHostCall = [&](const host::HostCall& call) {
    if (call.opcode != 0 || raised) return;
    raised = true;
    h.dsp.setFloat(h.inputs[B], 100);  // writes the member, then the update
  };
  h.set(A, 9);
  EXPECT_TRUE(raised);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(A, 9), h.errorSent(false), h.out(C, 9)}));
  h.dsp.onHostCall = nullptr;
  // The dropped B was not taken in either: C is still solved with B = 0.
  h.set(A, 10);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(A, 10), h.errorSent(false), h.out(C, 10)}));
}

// An open sent from inside the module's own host call is ignored: the
// update that made the call goes on with its pins, and the module keeps its
// state (an open would restart the start-up sequence).
TEST(MathFloatReentry, OpenRaisedInsideASendIsIgnored) {
  Harness h;
  h.startWithSettings(0, AMinusB);
  int opens = 0;
  h.dsp.onHostCall = [&](const host::HostCall& call) {
    if (call.opcode != 0) return;
    ++opens;
    h.dsp.dispatch(0);
  };
  h.set(A, 9);
  h.dsp.onHostCall = nullptr;
  EXPECT_EQ(opens, 3);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(A, 9), h.errorSent(false), h.out(C, 9)}));
  h.set(B, 4);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.out(B, 4), h.errorSent(false), h.out(C, 5)}));
}

// ---- Editor side ----

struct GuiSide {
  GuiSide(host::GuiOptions options = {}) : gui(moduleLibrary(kModule), options) {}
  std::vector<host::Written> written() {
    std::vector<host::Written> out = gui.transcript().written();
    gui.transcript().clear();
    return out;
  }
  host::GuiInstance gui;
  std::int32_t formulaPin = gui.pin("Formula", PinDirection::Input);
  std::int32_t gui2dspPin = gui.pin("GUI 2 DSP", PinDirection::Input);
};

TEST(MathFloatGui, FormulaIsDescriptionTwo) {
  GuiSide side;
  EXPECT_EQ(side.formulaPin, 2);
  EXPECT_EQ(side.gui2dspPin, 0);
}

TEST(MathFloatGui, InitialiseFreshResetsThenForwards) {
  GuiSide side;
  side.gui.setInt(2, 7);
  side.gui.initialise(false);
  EXPECT_EQ(side.written(), (std::vector<host::Written>{{2, 0}, {0, 0}, {0, 0}}));
}

TEST(MathFloatGui, InitialiseRestoredForwardsTheHeldFormulaClamped) {
  struct Row {
    std::int32_t held;
    std::vector<host::Written> written;
  };
  for (const Row& row : {Row{7, {{0, 7}}}, Row{20, {{2, 15}, {0, 15}}}, Row{-2, {{2, 0}, {0, 0}}}}) {
    SCOPED_TRACE(row.held);
    GuiSide side;
    side.gui.setInt(2, row.held);
    side.gui.initialise(true);
    EXPECT_EQ(side.written(), row.written);
  }
}

TEST(MathFloatGui, FormulaChangeIsClampedWrittenBackAndForwarded) {
  struct Row {
    std::int32_t edited;
    std::vector<host::Written> written;
  };
  for (const bool notifyOnWrite : {false, true}) {
    // With notifyOnWrite the host reports each of the module's own writes
    // from inside it; the busy guard drops those reports.
    GuiSide side({.notifyOnWrite = notifyOnWrite});
    side.gui.initialise(true);
    side.written();
    for (const Row& row : {Row{20, {{2, 15}, {0, 15}}}, Row{-2, {{2, 0}, {0, 0}}}, Row{9, {{0, 9}}}, Row{15, {{0, 15}}},
                           Row{0, {{0, 0}}}}) {
      SCOPED_TRACE(testing::Message() << "Formula " << row.edited << ", notifyOnWrite " << notifyOnWrite);
      side.gui.editInt(2, row.edited);
      EXPECT_EQ(side.written(), row.written);
    }
  }
}

// An initialise that the host re-enters from inside the module's own write
// runs whole, and the outer one stays busy afterwards: a change reported
// during its remaining writes is dropped.
TEST(MathFloatGui, InitialiseReenteredFromAWriteLeavesTheOuterOneBusy) {
  GuiSide side;
  int writes = 0;
  side.gui.onHostCall = [&](const host::HostCall& call) {
    if (call.opcode != 15) return;
    ++writes;
    if (writes == 1) side.gui.initialise(true);  // inside the write of Formula
    if (writes == 3) side.gui.editInt(2, 9);     // inside the outer write of GUI 2 DSP
  };
  side.gui.initialise(false);
  side.gui.onHostCall = nullptr;
  // The outer forward reads Formula after the host changed it; the dropped
  // report forwarded nothing of its own.
  EXPECT_EQ(side.written(), (std::vector<host::Written>{{2, 0}, {0, 0}, {0, 0}, {0, 9}}));
}

TEST(MathFloatGui, OtherPinChangesDoNothing) {
  GuiSide side;
  side.gui.initialise(true);
  side.written();
  for (const std::int32_t pin : {0, 1, 3, 8, 9}) {
    side.gui.editInt(pin, 20);
    EXPECT_TRUE(side.written().empty()) << "pin " << pin;
  }
}

TEST(MathFloatGui, FormulaChoiceReachesTheAudioSide) {
  Harness h;
  h.startWithSettings(0, AMinusB);
  h.set(A, 2);
  h.set(B, 4);  // C = -2
  h.sends();
  GuiSide side;
  side.gui.connect(h.dsp);
  side.gui.setInt(2, AMinusB);
  side.gui.initialise(true);  // forwards a-b->c again: C solved again by the column of B
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.errorSent(false), h.out(C, -2)}));
  side.gui.editInt(2, APlusB);
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.errorSent(false), h.out(C, 6)}));
  side.gui.editInt(2, 20);  // arrives as 15, eql: A differs from B
  EXPECT_EQ(h.sends(), (std::vector<Sent>{h.errorSent(false), h.out(C, 0)}));
  EXPECT_EQ(h.dsp.getInt(h.gui2dsp), EqlAB);
}

// ---- The host's floating-point environment ----

// The outputs and Error after every update of a run through every formula
// and Calculate mode, on inputs whose results are inexact (quotients,
// powers, logarithms, sums of unlike magnitudes, products below the normal
// range), with every call made in `environment`.
std::vector<std::uint32_t> everySolve(const host::CallEnvironment& environment) {
  const host::CallEnvironmentScope scope(environment);
  std::vector<std::uint32_t> out;
  for (std::int32_t formula = 0; formula < 16; ++formula) {
    for (std::int16_t mode = 0; mode < 9; ++mode) {
      const float rows[][3] = {{0.1F, 0.3F, 0.7F},
                               {3.7F, -2.2F, 1e-3F},
                               {1e30F, 7.0F, -0.45F},
                               {2.5F, 0.333F, 1e-40F},
                               {1e-30F, 1e-10F, 3e-39F}};
      Harness h;
      h.startWithSettings(mode, formula);
      for (const auto& row : rows) {
        for (int letter = A; letter <= C; ++letter) {
          h.set(static_cast<Letter>(letter), row[letter]);
          for (int solved = A; solved <= C; ++solved) out.push_back(h.outputBits(static_cast<Letter>(solved)));
          out.push_back(h.dsp.getBool(h.error) ? 1U : 0U);
        }
      }
    }
  }
  return out;
}

// Every solve is defined in round-to-nearest with gradual underflow, and
// these modules leave FTZ and DAZ aside: toward minus or plus infinity or
// toward zero, under FTZ, DAZ or both, the host's environment changes no bit.
TEST(MathFloatRounding, SolvesDoNotDependOnTheHostsFloatingPointEnvironment) {
  qym::test::expectTheSameBitsInEveryEnvironment(everySolve);
}

}  // namespace
}  // namespace qym::eventmath
