// Math GuiFloat through our host: the exact pin writes (pin, value, order)
// that initialise and every change report produce.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/fpu_environment.h"
#include "tests/guifloat/editor_fixture.h"
#include "tests/support/environment_sweep.h"

namespace qym::test {
namespace {

constexpr const char* kCalculateList =
    "AB>c,AB>c & aC>b,AB>c & bC>a,AC>b,AC>b & aB>c,AC>b & Bc>a,BC>a,BC>a & Ab>c,BC>a & Ac>b";
constexpr const char* kFormulaList =
    "a+b->c,a-b->c,b-a->c,a*b->c,a/b->c,b/a->c,a mod b->c,b mod a->c,a^b->c,b^a->c,"
    "a^1/b->c,b^1/a->c,min(a.b)->c,avg(a.b)->c,max(a.b)->c,eql(a.b)->c";
constexpr int kA = 0, kB = 1, kC = 2;

class GuiFloatTest : public EditorFixture {
 protected:
  GuiFloatTest() : EditorFixture("qym_math_gf") {}
};

TEST_F(GuiFloatTest, DescribesItselfAndTenEditorSidePins) {
  expectDescriptor(library(), "GuiFloat");
  using enum PinDirection;
  const PinDataType e = PinDataType::Enum, f = PinDataType::Float, b = PinDataType::Bool;
  const std::uint32_t gui = PinFlag::GuiSide, guiHost = PinFlag::GuiSide | PinFlag::Host20000;
  expectPinTable(library(), {{"Calculate", Parameter, e, kCalculateList, guiHost},
                             {"Formula", Input, e, kFormulaList, gui},
                             {"A", Input, f, "", gui},
                             {"B", Input, f, "", gui},
                             {"C", Input, f, "", gui},
                             {"A", Output, f, "", gui},
                             {"B", Output, f, "", gui},
                             {"C", Output, f, "", gui},
                             {"Error", Input, b, "", guiHost},
                             {"Error", Output, b, "", guiHost}});
}

TEST_F(GuiFloatTest, AudioSideHasNoWorkingPinsAndSleeps) { expectDspSleeps(library()); }

TEST_F(GuiFloatTest, InitialiseWithoutFlagZeroesEveryPinThenSolvesCFromZeros) {
  // Held values that would change the outcome if they were read unzeroed:
  // mode 5 would solve B, a*b would give 6.
  start({{kCalculate, 5}, {kFormula, kATimesB}, {kInA, 2}, {kInB, 3}, {kInC, 9}, {kOutC, 4}, {kErrorOut, 1}}, false);
  EXPECT_EQ(writes(), join({{kCalculate, 0},
                            {kFormula, 0},
                            {kInA, 0},
                            {kOutA, 0},
                            {kInB, 0},
                            {kOutB, 0},
                            {kInC, 0},
                            {kOutC, 0},
                            {kErrorIn, 0},
                            {kErrorOut, 0}},
                           solved(kC, 0.0)));
}

TEST_F(GuiFloatTest, InitialiseWithFlagClampsSettingsWritesThemBackAndSolvesTheStartColumn) {
  // Calculate 12 is mode 8 (BC>a: A from B and C); Formula -3 is a+b.
  start({{kCalculate, 12}, {kFormula, -3}, {kInA, 1}, {kInB, 2}, {kInC, 7}});
  EXPECT_EQ(writes(), join({{kCalculate, 8}, {kFormula, 0}}, solved(kA, 5.0)));
}

TEST_F(GuiFloatTest, AChangeOnEitherPinOfAPairIsMirroredThenCSolved) {
  start({{kFormula, kATimesB}, {kInA, 2}, {kInB, 3}});
  EXPECT_EQ(writes(), solved(kC, 6.0));
  EXPECT_EQ(edit(kInA, 4), join({{kOutA, 4}}, solved(kC, 12.0)));
  // In AB>c a change of C itself puts C back.
  EXPECT_EQ(edit(kOutC, 5), join({{kInC, 5}}, solved(kC, 12.0)));
  EXPECT_EQ(edit(kOutA, 0.5), join({{kInA, 0.5}}, solved(kC, 1.5)));
  EXPECT_EQ(edit(kOutB, -2), join({{kInB, -2}}, solved(kC, -1.0)));
  EXPECT_EQ(edit(kInC, 8), join({{kOutC, 8}}, solved(kC, -1.0)));
}

// Which value each Calculate mode solves after initialise and after a change
// of A, B or C (letters in that order).
struct ModeRow {
  const char* entry;
  int atStart;
  std::array<int, 3> afterChange;
};
constexpr std::array<ModeRow, 9> kModes{{
    {"AB>c", kC, {kC, kC, kC}},
    {"AB>c & aC>b", kC, {kC, kC, kB}},
    {"AB>c & bC>a", kC, {kC, kC, kA}},
    {"AC>b", kB, {kB, kB, kB}},
    {"AC>b & aB>c", kB, {kB, kC, kB}},
    {"AC>b & Bc>a", kB, {kB, kA, kB}},
    {"BC>a", kA, {kA, kA, kA}},
    {"BC>a & Ab>c", kA, {kC, kA, kA}},
    {"BC>a & Ac>b", kA, {kB, kA, kA}},
}};

// a-b->c solved for each letter.
float solveAMinusB(int letter, const std::array<float, 3>& v) {
  if (letter == kC) return v[kA] - v[kB];
  if (letter == kB) return v[kA] - v[kC];
  return v[kB] + v[kC];
}

TEST_F(GuiFloatTest, EveryCalculateModeSolvesItsColumnForInitialiseAndEachChange) {
  for (std::size_t mode = 0; mode < kModes.size(); ++mode) {
    const ModeRow& row = kModes[mode];
    for (int changed = kA; changed <= kC; ++changed) {
      for (const bool onOutput : {false, true}) {
        SCOPED_TRACE(std::string(row.entry) + ", change of " + "ABC"[changed] + (onOutput ? " output" : " input"));
        std::array<float, 3> v{10.0F, 4.0F, 1.0F};  // inconsistent for a-b, so every solve shows
        start({{kCalculate, static_cast<double>(mode)},
               {kFormula, kAMinusB},
               {kInA, v[kA]},
               {kInB, v[kB]},
               {kInC, v[kC]}});
        v[row.atStart] = solveAMinusB(row.atStart, v);
        EXPECT_EQ(writes(), solved(row.atStart, v[row.atStart]));

        const std::int32_t pin = (onOutput ? kOutA : kInA) + changed;
        const std::int32_t mirror = (onOutput ? kInA : kOutA) + changed;
        v[changed] = 20.0F;
        const int target = row.afterChange[changed];
        v[target] = solveAMinusB(target, v);
        EXPECT_EQ(edit(pin, 20.0), join({{mirror, 20.0}}, solved(target, v[target])));
      }
    }
  }
}

TEST_F(GuiFloatTest, AFailedSolveKeepsTheValueAndRaisesErrorUntilTheNextSuccess) {
  start({{kFormula, kAOverB}, {kInA, 6}, {kInB, 0}, {kInC, 7}});
  EXPECT_EQ(writes(), solved(kC, 7.0, true));
  EXPECT_EQ(edit(kInA, 8), join({{kOutA, 8}}, solved(kC, 7.0, true)));
  EXPECT_EQ(edit(kInB, -0.0), join({{kOutB, -0.0}}, solved(kC, 7.0, true)));
  EXPECT_EQ(edit(kOutB, 4), join({{kInB, 4}}, solved(kC, 2.0)));
  // a mod b; then AC>b solves B backwards, which a remainder cannot.
  EXPECT_EQ(edit(kFormula, 6), solved(kC, 0.0));
  EXPECT_EQ(edit(kCalculate, 3), solved(kB, 4.0, true));
}

TEST_F(GuiFloatTest, OverflowAndNaNAreWrittenAsValuesNotFailures) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  start({{kFormula, kATimesB}, {kInA, 1e30}, {kInB, 1e30}});
  EXPECT_EQ(writes(), solved(kC, kInf));
  EXPECT_EQ(edit(kInA, std::nan("")), join({{kOutA, std::nan("")}}, solved(kC, std::nan(""))));
}

TEST_F(GuiFloatTest, SettingsOutOfRangeAreClampedAndWrittenBackButComputeNothingBeforeAChange) {
  start({{kFormula, kAPlusB}, {kInA, 1}, {kInB, 2}});
  EXPECT_EQ(edit(kFormula, 20), (Writes{{kFormula, 15}}));
  EXPECT_EQ(edit(kFormula, -2), (Writes{{kFormula, 0}}));
  EXPECT_EQ(edit(kFormula, 3), Writes{});
  EXPECT_EQ(edit(kCalculate, 9), (Writes{{kCalculate, 8}}));
  EXPECT_EQ(edit(kCalculate, -1), (Writes{{kCalculate, 0}}));
  EXPECT_EQ(gui().getInt(kCalculate), 0);
  // Once A, B or C has changed a setting re-solves, until the next initialise.
  EXPECT_EQ(edit(kInA, 5), join({{kOutA, 5}}, solved(kC, 10.0)));  // a*b
  EXPECT_EQ(edit(kFormula, kAMinusB), solved(kC, 3.0));
  gui().initialise(true);
  EXPECT_EQ(edit(kFormula, kAPlusB), Writes{});
}

TEST_F(GuiFloatTest, ASettingsChangeReRunsTheLastChangesColumnWithTheNewSettings) {
  // AC>b & aB>c: a change of B solves C.
  start({{kCalculate, 4}, {kFormula, kAPlusB}, {kInA, 2}, {kInC, 9}});
  EXPECT_EQ(writes(), solved(kB, 7.0));
  EXPECT_EQ(edit(kInB, 3), join({{kOutB, 3}}, solved(kC, 5.0)));
  EXPECT_EQ(edit(kFormula, kATimesB), solved(kC, 6.0));
  // Clamped to 15, eql(a.b): A differs from B, so C is +0.
  EXPECT_EQ(edit(kFormula, 40), join({{kFormula, 15}}, solved(kC, 0.0)));
  // Clamped to 8 (BC>a & Ac>b), where a change of B solves A: eql backwards
  // fails since C (0) differs from B (3).
  EXPECT_EQ(edit(kCalculate, 20), join({{kCalculate, 8}}, solved(kA, 2.0, true)));
}

TEST_F(GuiFloatTest, ErrorPinsBelongToTheModule) {
  start({{kFormula, kAOverB}, {kInA, 1}, {kInB, 2}});
  EXPECT_EQ(writes(), solved(kC, 0.5));
  // Before any change of A, B or C only the written Error pin is put back.
  EXPECT_EQ(edit(kErrorOut, 1), (Writes{{kErrorOut, 0}}));
  EXPECT_EQ(edit(kInB, 4), join({{kOutB, 4}}, solved(kC, 0.25)));
  EXPECT_EQ(edit(kErrorOut, 1), join({{kErrorOut, 0}}, solved(kC, 0.25)));
  EXPECT_EQ(edit(kErrorIn, 1), join({{kErrorIn, 0}}, solved(kC, 0.25)));
  EXPECT_EQ(edit(kOutB, 0), join({{kInB, 0}}, solved(kC, 0.25, true)));
  EXPECT_EQ(edit(kErrorIn, 0), join({{kErrorIn, 1}}, solved(kC, 0.25, true)));
}

TEST_F(GuiFloatTest, NoticesRaisedByTheModulesOwnWritesChangeNothing) {
  // The host reports every write back to the module from inside the write;
  // the sequences are those of a host that does not.
  start({{kCalculate, 3}, {kFormula, kATimesB}, {kInA, 2}, {kInB, 3}, {kInC, 9}}, false,
        GuiOptions{.notifyOnWrite = true});
  EXPECT_EQ(writes(), join({{kCalculate, 0},
                            {kFormula, 0},
                            {kInA, 0},
                            {kOutA, 0},
                            {kInB, 0},
                            {kOutB, 0},
                            {kInC, 0},
                            {kOutC, 0},
                            {kErrorIn, 0},
                            {kErrorOut, 0}},
                           solved(kC, 0.0)));
  EXPECT_EQ(edit(kFormula, 20), (Writes{{kFormula, 15}}));
  EXPECT_EQ(edit(kFormula, kATimesB), Writes{});
  EXPECT_EQ(edit(kInA, 4), join({{kOutA, 4}}, solved(kC, 0.0)));
  EXPECT_EQ(edit(kOutB, 3), join({{kInB, 3}}, solved(kC, 12.0)));
  EXPECT_EQ(edit(kErrorOut, 1), join({{kErrorOut, 0}}, solved(kC, 12.0)));
}

TEST_F(GuiFloatTest, AChangeReportedWhileTheModuleWritesIsDroppedNotQueued) {
  start({{kFormula, kAPlusB}, {kInA, 1}, {kInB, 2}});
  // While the module mirrors A, B and Formula change in the host and are reported.
  bool raised = false;
  gui().onHostCall = [&](const host::HostCall& call) {
    if (raised || call.opcode != 15 || call.index != kOutA) return;
    raised = true;
    gui().setFloat(kInB, 100.0F);
    gui().notifyChanged(kInB);
    gui().setInt(kFormula, 20);
    gui().notifyChanged(kFormula);
  };
  EXPECT_EQ(edit(kInA, 5), join({{kOutA, 5}}, solved(kC, 7.0)));
  ASSERT_TRUE(raised);
  // B was never read and Formula never clamped: the next solve still uses 2 and a+b.
  EXPECT_EQ(edit(kInA, 6), join({{kOutA, 6}}, solved(kC, 8.0)));
  EXPECT_EQ(gui().getInt(kFormula), 20);
}

// An initialise that the host re-enters from inside the module's own write
// runs whole, and the outer one stays busy afterwards: a change of A
// reported during its remaining writes is dropped, not taken in.
TEST_F(GuiFloatTest, InitialiseReenteredFromAWriteLeavesTheOuterOneBusy) {
  start({{kFormula, kAPlusB}, {kInA, 1}, {kInB, 2}});
  int seen = 0;
  gui().onHostCall = [&](const host::HostCall& call) {
    if (call.opcode != 15) return;
    ++seen;
    if (seen == 1) gui().initialise(true);  // inside the outer write of Error
    if (seen == 6) {                        // the outer write after the inner initialise
      gui().setFloat(kInA, 100.0F);
      gui().notifyChanged(kInA);
    }
  };
  gui().transcript().clear();
  gui().initialise(true);
  gui().onHostCall = nullptr;
  EXPECT_EQ(
      writes(),
      (Writes{
          {kErrorIn, 0}, {kErrorIn, 0}, {kErrorOut, 0}, {kInC, 3}, {kOutC, 3}, {kErrorOut, 0}, {kInC, 3}, {kOutC, 3}}));
  EXPECT_EQ(edit(kInB, 3), join({{kOutB, 3}}, solved(kC, 4.0))) << "A is still 1";
}

// ---- The host's floating-point environment ----

// Every solve is defined in round-to-nearest with gradual underflow, and
// this module leaves FTZ and DAZ aside: toward minus or plus infinity or
// toward zero (MXCSR and x87), under FTZ, DAZ or both, the host's
// environment changes no bit of the outputs and Error after any edit of a
// run through every formula and Calculate mode, on inputs whose
// results are inexact or below the normal range.
TEST_F(GuiFloatTest, SolvesDoNotDependOnTheHostsFloatingPointEnvironment) {
  const auto everySolve = [this](const host::CallEnvironment& environment) {
    const host::CallEnvironmentScope scope(environment);
    std::vector<std::uint32_t> out;
    for (std::int32_t formula = 0; formula < 16; ++formula) {
      for (std::int32_t mode = 0; mode < 9; ++mode) {
        const double rows[][3] = {
            {0.1, 0.3, 0.7}, {3.7, -2.2, 1e-3}, {1e30, 7.0, -0.45}, {2.5, 0.333, 1e-40}, {1e-30, 1e-10, 3e-39}};
        start({{kCalculate, static_cast<double>(mode)}, {kFormula, static_cast<double>(formula)}});
        for (const auto& row : rows) {
          for (int letter = 0; letter < 3; ++letter) {
            edit(kInA + letter, row[letter]);
            for (const std::int32_t pin : {kOutA, kOutB, kOutC, kErrorOut}) out.push_back(gui().bits(pin));
          }
        }
      }
    }
    return out;
  };
  qym::test::expectTheSameBitsInEveryEnvironment(everySolve);
}

}  // namespace
}  // namespace qym::test
