// Math GuiInt through our host: where it differs from GuiFloat (Int pins,
// Rounding Mode, values kept unrounded inside), as exact pin writes.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "host/fpu_environment.h"
#include "tests/guifloat/editor_fixture.h"
#include "tests/support/environment_sweep.h"

namespace qym::test {
namespace {

// Each test puts values on the pins with start, which initialises the module, then changes one pin
// at a time with edit and compares the exact, ordered list of pin writes that follows. A solve
// works on float values kept inside the module, while the Int pins show only a rounded copy, so
// many cases pick quotients such as 7 / 2 whose shown and kept values differ. Expected lists are
// built with join from mirror writes followed by solved, which stands for the writes that end a
// solve. The constant below is the zero-based row of Rounding Mode in the pin table, after the ten
// other pins.
constexpr std::int32_t kRounding = 10;
// Letter indices for solved, not pin numbers: pin 1 is Formula.
constexpr int kB = 1, kC = 2;
constexpr double kIntMin = -2147483648.0;

class GuiIntTest : public EditorFixture {
 protected:
  GuiIntTest() : EditorFixture("qym_math_gi") {}

  // Every write so far went through setInt: the float argument stayed 0.
  void expectIntWritesOnly() {
    // Comparing bits rather than values also rejects -0.0, which would equal 0 as a float.
    for (const host::HostCall& call : gui().transcript().withOpcode(15)) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(call.fvalue), 0U) << call;
    }
  }
};

TEST_F(GuiIntTest, DescribesItselfAndElevenEditorSidePins) {
  expectDescriptor(library(), "GuiInt");
  using enum PinDirection;
  const PinDataType e = PinDataType::Enum, i = PinDataType::Int, b = PinDataType::Bool;
  const std::uint32_t gui = PinFlag::GuiSide, guiHost = PinFlag::GuiSide | PinFlag::Host20000;
  // Row order matters, because a row's position is the pin number that the other tests write to.
  expectPinTable(library(),
                 {{"Calculate", Parameter, e,
                   "AB>c,AB>c & aC>b,AB>c & bC>a,AC>b,AC>b & aB>c,AC>b & Bc>a,BC>a,BC>a & Ab>c,BC>a & Ac>b", guiHost},
                  {"Formula", Input, e,
                   "a+b->c,a-b->c,b-a->c,a*b->c,a/b->c,b/a->c,a mod b->c,b mod a->c,a^b->c,b^a->c,"
                   "a^1/b->c,b^1/a->c,min(a.b)->c,avg(a.b)->c,max(a.b)->c,eql(a.b)->c",
                   gui},
                  {"A", Input, i, "", gui},
                  {"B", Input, i, "", gui},
                  {"C", Input, i, "", gui},
                  {"A", Output, i, "", gui},
                  {"B", Output, i, "", gui},
                  {"C", Output, i, "", gui},
                  {"Error", Input, b, "", guiHost},
                  {"Error", Output, b, "", guiHost},
                  {"Rounding Mode", Parameter, e, "Truncate=0,Round Off,Round Up", guiHost}});
}

TEST_F(GuiIntTest, AudioSideHasNoWorkingPinsAndSleeps) { expectDspSleeps(library()); }

TEST_F(GuiIntTest, InitialiseWithoutFlagZeroesSettingsThenValuesThenError) {
  // The settings and inputs start nonzero, so a value that survived would show: 2 * 3 would put 6
  // on C.
  start({{kCalculate, 4}, {kFormula, kATimesB}, {kRounding, 2}, {kInA, 2}, {kInB, 3}, {kInC, 9}}, false);
  EXPECT_EQ(writes(), join({{kCalculate, 0},
                            {kFormula, 0},
                            {kRounding, 0},
                            {kInA, 0},
                            {kOutA, 0},
                            {kInB, 0},
                            {kOutB, 0},
                            {kInC, 0},
                            {kOutC, 0},
                            {kErrorIn, 0},
                            {kErrorOut, 0}},
                           solved(kC, 0)));
  expectIntWritesOnly();
}

// What a quotient shows under each Rounding Mode, by the modes' meaning:
// toward minus infinity, to nearest with halves up, toward plus infinity.
double shown(double x, std::int32_t rounding) {
  // Halves go up for negative values too: -3.5 gives floor(-3.0) = -3, whereas Truncate gives -4.
  if (rounding == 1) return std::floor(x + 0.5);
  if (rounding == 2) return std::ceil(x);
  return std::floor(x);
}

TEST_F(GuiIntTest, ASolvedValueIsShownRoundedByTheRoundingMode) {
  struct Case {
    float a, b;
  };
  // 7 and -1 are outside the list and must act as Truncate, the fall-through case of shown.
  for (const std::int32_t rounding : {0, 1, 2, 7, -1}) {
    for (const Case c : {Case{1, 3}, Case{7, 2}, Case{-7, 2}, Case{-1, 3}}) {
      SCOPED_TRACE("rounding " + std::to_string(rounding) + ", " + std::to_string(c.a) + " / " + std::to_string(c.b));
      // Dividing by 1 first makes C a whole number, which no mode alters, so only the edit of B
      // below tests rounding.
      start({{kFormula, kAOverB}, {kRounding, static_cast<double>(rounding)}, {kInA, c.a}, {kInB, 1}});
      EXPECT_EQ(writes(), solved(kC, c.a));
      const float quotient = c.a / c.b;
      EXPECT_EQ(edit(kInB, c.b), join({{kOutB, c.b}}, solved(kC, shown(quotient, rounding))));
    }
  }
}

TEST_F(GuiIntTest, ARoundingModeChangeReShowsTheLastSolveAndIsNotClamped) {
  start({{kFormula, kAOverB}, {kInA, 1}, {kInB, 1}});
  EXPECT_EQ(edit(kRounding, 2), Writes{});  // nothing has changed since initialise
  // Puts the mode back to Truncate, so that the 1 / 3 solved next shows 0.
  EXPECT_EQ(edit(kRounding, 0), Writes{});
  EXPECT_EQ(edit(kInB, 3), join({{kOutB, 3}}, solved(kC, 0)));
  // No input changes here: the kept 1 / 3 is merely shown again, now rounded up to 1.
  EXPECT_EQ(edit(kRounding, 2), solved(kC, 1));
  EXPECT_EQ(edit(kRounding, 7), solved(kC, 0));  // acts as Truncate
  // The pin keeps the 7, unlike Calculate and Formula, which are written back clamped.
  EXPECT_EQ(gui().getInt(kRounding), 7);
  EXPECT_EQ(edit(kRounding, 1), solved(kC, 0));
}

TEST_F(GuiIntTest, InitialiseReadsTheRoundingModeBeforeItSolves) {
  start({{kFormula, kAOverB}, {kRounding, 2}, {kInA, 1}, {kInB, 3}});
  // Had the mode been read after the solve, 1 / 3 would show as 0 here.
  EXPECT_EQ(writes(), solved(kC, 1));
}

TEST_F(GuiIntTest, LaterSolvesUseTheUnroundedValueNotThePin) {
  // AB>c & aC>b: C is 0.5 inside while its pins show 0; switching to AC>b
  // (the last change was B) solves B = A / C = 2 without failing.
  start({{kCalculate, 1}, {kFormula, kAOverB}, {kInA, 1}, {kInB, 1}});
  EXPECT_EQ(edit(kInB, 2), join({{kOutB, 2}}, solved(kC, 0)));
  // Taking C from its pin would mean 1 / 0, a failed solve with the error set.
  EXPECT_EQ(edit(kCalculate, 3), solved(kB, 2));
}

TEST_F(GuiIntTest, AFailedSolveShowsTheKeptValueWithTheRoundingNowInForce) {
  start({{kFormula, kAOverB}, {kInA, 7}, {kInB, 2}});
  EXPECT_EQ(writes(), solved(kC, 3));  // 3.5 inside
  // Division by zero fails, so C keeps 3.5 and shows 3 with the error raised.
  EXPECT_EQ(edit(kInB, 0), join({{kOutB, 0}}, solved(kC, 3, true)));
  // The mode change rounds the kept 3.5 up to 4 but does not clear the error.
  EXPECT_EQ(edit(kRounding, 2), solved(kC, 4, true));
}

TEST_F(GuiIntTest, IntegersAreReadAsTheNearestFloatAndMirroredThroughToInt) {
  struct Case {
    std::int32_t arriving;
    double stored;  // nearest float, ties to even; 2^31 shows as the out-of-range value
  };
  // Floats just above 2^24 are 2 apart, so 16777217 is a tie that goes down and 16777219 one that
  // goes up. Just below 2^31 they are 128 apart: 2147483584 is the midpoint and ties up to 2^31,
  // while 2147483583 still rounds down.
  constexpr std::array<Case, 7> kCases{{
      {16777217, 16777216},
      {-16777217, -16777216},
      {16777219, 16777220},
      {2147483583, 2147483520},
      {2147483584, kIntMin},
      {2147483647, kIntMin},
      {-7, -7},
  }};
  for (const Case& c : kCases) {
    for (const bool onOutput : {false, true}) {
      SCOPED_TRACE(std::to_string(c.arriving) + (onOutput ? " on output A" : " on input A"));
      start({{kFormula, kAPlusB}});
      const std::int32_t pin = onOutput ? kOutA : kInA;
      // Only the opposite pin is expected in the writes; the edited pin keeps the integer that
      // arrived.
      const std::int32_t mirror = onOutput ? kInA : kOutA;
      // C = A + 0 shows the stored A again.
      EXPECT_EQ(edit(pin, c.arriving), join({{mirror, c.stored}}, solved(kC, c.stored)));
    }
  }
}

TEST_F(GuiIntTest, AResultBeyondTheIntRangeShowsAsTheLowestIntWithoutError) {
  start({{kFormula, kAPowB}, {kInA, 10}, {kInB, 1}});
  EXPECT_EQ(writes(), solved(kC, 10));
  // 10^40 exceeds even the float range, yet the solve does not count as failed.
  EXPECT_EQ(edit(kInB, 40), join({{kOutB, 40}}, solved(kC, kIntMin)));
}

TEST_F(GuiIntTest, SettingsAreClampedAndWrittenBack) {
  start({{kCalculate, -4}, {kFormula, 20}, {kInA, 3}, {kInB, 4}});
  // Formula 15 is eql(a.b): 3 differs from 4, so C is 0.
  EXPECT_EQ(writes(), join({{kCalculate, 0}, {kFormula, 15}}, solved(kC, 0)));
  // The formula in force is already 15, so the pin is corrected but no new solve follows.
  EXPECT_EQ(edit(kFormula, 20), (Writes{{kFormula, 15}}));
}

TEST_F(GuiIntTest, NoticesRaisedByTheModulesOwnWritesChangeNothing) {
  // With notifyOnWrite each write by the module comes back as a change notice. Acting on those
  // would add writes, so the lists must match the ones expected without notices.
  start({{kFormula, kAOverB}, {kRounding, 2}}, false, GuiOptions{.notifyOnWrite = true});
  EXPECT_EQ(writes(), join({{kCalculate, 0},
                            {kFormula, 0},
                            {kRounding, 0},
                            {kInA, 0},
                            {kOutA, 0},
                            {kInB, 0},
                            {kOutB, 0},
                            {kInC, 0},
                            {kOutC, 0},
                            {kErrorIn, 0},
                            {kErrorOut, 0}},
                           solved(kC, 0)));
  EXPECT_EQ(edit(kFormula, kAOverB), Writes{});
  // B is still 0, so 7 / 0 fails and C keeps its 0.
  EXPECT_EQ(edit(kInA, 7), join({{kOutA, 7}}, solved(kC, 0, true)));
  // An edit on an output pin is mirrored to the input and solves as well: 7 / 2 is 3.5, shown as
  // 3.
  EXPECT_EQ(edit(kOutB, 2), join({{kInB, 2}}, solved(kC, 3)));
  EXPECT_EQ(edit(kRounding, 1), solved(kC, 4));
  // Error cannot be set from outside: the input is put back to 0 and the solve's writes are
  // repeated.
  EXPECT_EQ(edit(kErrorIn, 1), join({{kErrorIn, 0}}, solved(kC, 4)));
  expectIntWritesOnly();
}

// ---- The host's floating-point environment ----

// Every solve is defined in round-to-nearest with gradual underflow, and
// this module leaves FTZ and DAZ aside: toward minus or plus infinity or
// toward zero (MXCSR and x87), under FTZ, DAZ or both, the host's
// environment changes no bit of the outputs and Error after any edit of a
// run through every formula and Calculate mode and Rounding Mode, on inputs whose
// results are inexact or below the normal range.
TEST_F(GuiIntTest, SolvesDoNotDependOnTheHostsFloatingPointEnvironment) {
  const auto everySolve = [this](const host::CallEnvironment& environment) {
    const host::CallEnvironmentScope scope(environment);
    std::vector<std::uint32_t> out;
    for (std::int32_t formula = 0; formula < 16; ++formula) {
      for (std::int32_t mode = 0; mode < 9; ++mode) {
        const double rows[][3] = {{7, 3, -5}, {1000003, 17, 2}, {-9, 4, 11}, {2147483, -3, 5}};
        for (std::int32_t roundingMode = 0; roundingMode < 3; ++roundingMode) {
          start({{kCalculate, static_cast<double>(mode)},
                 {kFormula, static_cast<double>(formula)},
                 {kRounding, static_cast<double>(roundingMode)}});
          for (const auto& row : rows) {
            for (int letter = 0; letter < 3; ++letter) {
              edit(kInA + letter, row[letter]);
              for (const std::int32_t pin : {kOutA, kOutB, kOutC, kErrorOut}) out.push_back(gui().bits(pin));
            }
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
