// The formula engine, called directly: one table row per case of the three
// solve tables, then the properties that hold across rows (a failure hands
// back the solved pin's bits, unknown ids compute nothing, results do not
// depend on the thread's x87 precision).
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include "formula/formula.h"
#include "host/fpu_environment.h"

namespace {

using qym::SolveResult;

enum class Solve { C, B, A };

constexpr float kInf = std::numeric_limits<float>::infinity();
// A signalling NaN with a payload: a copied operand must keep all of it.
const float kMarkedNaN = std::bit_cast<float>(std::uint32_t{0x7FA00005});
// As an expected value: any NaN will do (a NaN the arithmetic produced).
const float kAnyNaN = std::bit_cast<float>(std::uint32_t{0x7FC00000});

struct Case {
  Solve solve;
  int formula;
  float a, b, c;  // the solved pin's entry is its current value
  float expected;
  bool failed;
};

std::ostream& operator<<(std::ostream& out, const Case& row) {
  static constexpr const char* kLetter[] = {"C", "B", "A"};
  return out << "solveFor" << kLetter[static_cast<int>(row.solve)] << "(" << row.formula << ", a " << row.a << ", b "
             << row.b << ", c " << row.c << ")";
}

// Calls the engine the way a module does: with the host's precision control
// set for this test pass and the control state checked afterwards.
SolveResult run(Solve solve, int formula, float a, float b, float c) {
  const qym::host::FpuCallGuard guard("formula engine");
  switch (solve) {
    case Solve::C: return qym::solveForC(formula, a, b, c);
    case Solve::B: return qym::solveForB(formula, a, b, c);
    case Solve::A: return qym::solveForA(formula, a, b, c);
  }
  return {};
}

float& solvedPin(Case& row) {
  switch (row.solve) {
    case Solve::C: return row.c;
    case Solve::B: return row.b;
    case Solve::A: return row.a;
  }
  return row.c;
}

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

void expectResult(const SolveResult& result, float expected, bool failed) {
  EXPECT_EQ(result.failed, failed);
  if (bits(expected) == bits(kAnyNaN)) {
    EXPECT_TRUE(std::isnan(result.value)) << result.value;
  } else {
    EXPECT_EQ(bits(result.value), bits(expected)) << result.value << " expected " << expected;
  }
}

// Failure rows give the solved pin a current value of 42 so that "unchanged"
// cannot pass by accident.
const std::vector<Case> kCases = {
    // ---- Forward for C ----
    {Solve::C, 0, 1.5F, 2.25F, 0, 3.75F, false},
    {Solve::C, 1, 1.5F, 2.25F, 0, -0.75F, false},
    {Solve::C, 2, 1.5F, 2.25F, 0, 0.75F, false},
    {Solve::C, 3, 1.5F, 2.25F, 0, 3.375F, false},
    {Solve::C, 3, 1.0e30F, 1.0e30F, 0, kInf, false},  // overflow is a value
    {Solve::C, 4, 7, 2, 0, 3.5F, false},
    {Solve::C, 4, 1, 3, 0, static_cast<float>(1.0 / 3.0), false},
    {Solve::C, 4, 1, 0, 42, 42, true},
    {Solve::C, 4, 1, -0.0F, 42, 42, true},
    {Solve::C, 4, 1, kMarkedNaN, 42, kAnyNaN, false},
    {Solve::C, 4, 0, 0.0F, 42, 42, true},
    {Solve::C, 5, 8, 2, 0, 0.25F, false},
    {Solve::C, 5, 0, 2, 42, 42, true},
    {Solve::C, 6, -5.5F, 2, 0, -1.5F, false},  // sign of the dividend
    {Solve::C, 6, 5, 0, 42, 42, true},
    {Solve::C, 7, 2, -5.5F, 0, -1.5F, false},
    {Solve::C, 7, 0, 5, 42, 42, true},
    {Solve::C, 8, 2, 10, 0, 1024, false},
    {Solve::C, 8, -8, 0.5F, 0, kAnyNaN, false},
    {Solve::C, 9, 3, 2, 0, 8, false},
    {Solve::C, 10, 16, 4, 0, 2, false},
    {Solve::C, 10, 81, 0.5F, 0, 6561, false},
    {Solve::C, 10, -8, 3, 0, kAnyNaN, false},  // no real root of a negative base
    {Solve::C, 10, 8, 0, 42, 42, true},
    {Solve::C, 10, 8, -0.0F, 42, 42, true},
    {Solve::C, 11, 0.5F, 3, 0, 9, false},
    {Solve::C, 11, 0, 3, 42, 42, true},
    {Solve::C, 12, 3, 5, 0, 3, false},
    {Solve::C, 12, 5, 3, 0, 3, false},
    {Solve::C, 12, kMarkedNaN, 3, 0, kMarkedNaN, false},  // NaN in either: A
    {Solve::C, 12, 3, kMarkedNaN, 0, 3, false},
    {Solve::C, 12, -0.0F, 0.0F, 0, -0.0F, false},
    {Solve::C, 12, 0.0F, -0.0F, 0, 0.0F, false},
    {Solve::C, 13, 1, 2, 0, 1.5F, false},
    {Solve::C, 13, 3.0e38F, 3.0e38F, 0, 3.0e38F, false},  // the sum stays in double
    {Solve::C, 13, -3.0e38F, -3.0e38F, 0, -3.0e38F, false},
    {Solve::C, 14, 3, 5, 0, 5, false},
    {Solve::C, 14, 5, 3, 0, 5, false},
    {Solve::C, 14, kMarkedNaN, 3, 0, kMarkedNaN, false},
    {Solve::C, 14, 3, kMarkedNaN, 0, 3, false},
    {Solve::C, 14, 0.0F, -0.0F, 0, 0.0F, false},
    {Solve::C, 14, -0.0F, 0.0F, 0, -0.0F, false},
    {Solve::C, 15, 2, 2, 42, 2, false},
    {Solve::C, 15, 2, 3, 42, 0.0F, false},
    {Solve::C, 15, -0.0F, 0.0F, 42, -0.0F, false},
    {Solve::C, 15, kMarkedNaN, kMarkedNaN, 42, 0.0F, false},

    // ---- Backward for B, from A and C ----
    {Solve::B, 0, 1.5F, 0, 4, 2.5F, false},
    {Solve::B, 1, 4, 0, 1.5F, 2.5F, false},
    {Solve::B, 2, 1.5F, 0, 2.5F, 4, false},
    {Solve::B, 3, 2, 0, 7, 3.5F, false},
    {Solve::B, 3, 2, 42, 0, 42, true},  // a zero product fails, it does not give B = 0
    {Solve::B, 3, 2, 42, -0.0F, 42, true},
    {Solve::B, 3, 0, 42, 6, 42, true},
    {Solve::B, 4, 7, 0, 2, 3.5F, false},
    {Solve::B, 4, 7, 42, 0, 42, true},
    {Solve::B, 4, 0, 42, 2, 42, true},
    {Solve::B, 5, 2, 0, 3.5F, 7, false},
    {Solve::B, 5, 0, 0, 3.5F, 0, false},  // a plain product never fails
    {Solve::B, 6, 5, 42, 1, 42, true},
    {Solve::B, 6, 0, 42, 0, 42, true},
    {Solve::B, 7, 5, 42, 1, 42, true},
    {Solve::B, 8, 2, 0, 8, 3, false},
    {Solve::B, 8, 1, 42, 8, 42, true},
    {Solve::B, 8, 1, 42, kMarkedNaN, 42, true},  // only ln A is tested
    {Solve::B, 8, 2, 0, 0, -kInf, false},
    {Solve::B, 8, -2, 0, 8, kAnyNaN, false},
    {Solve::B, 8, kMarkedNaN, 0, 8, kAnyNaN, false},
    {Solve::B, 9, 2, 0, 9, 3, false},
    {Solve::B, 9, 0, 42, 9, 42, true},
    {Solve::B, 9, -0.0F, 42, 9, 42, true},
    {Solve::B, 9, 3, 0, -8, kAnyNaN, false},
    {Solve::B, 10, 4, 0, 2, 2, false},
    {Solve::B, 10, 8, 0, 1, kInf, false},
    {Solve::B, 10, 0.5F, 0, 1, -kInf, false},
    {Solve::B, 10, 1, 42, 2, 42, true},
    {Solve::B, 11, 3, 0, 2, 8, false},
    {Solve::B, 12, 5, 0, 3, 3, false},
    {Solve::B, 12, 4, 0, 4, 4, false},
    {Solve::B, 12, -0.0F, 0, 0.0F, -0.0F, false},  // equal: A itself
    {Solve::B, 12, 3, 42, 5, 42, true},
    {Solve::B, 12, kMarkedNaN, 42, 5, 42, true},
    {Solve::B, 12, 5, 42, kMarkedNaN, 42, true},
    {Solve::B, 13, 1, 0, 2, 3, false},
    {Solve::B, 13, 3.0e38F, 0, 3.0e38F, 3.0e38F, false},
    {Solve::B, 14, 3, 0, 5, 5, false},
    {Solve::B, 14, 4, 0, 4, 4, false},
    {Solve::B, 14, 5, 42, 3, 42, true},
    {Solve::B, 14, kMarkedNaN, 42, 3, 42, true},
    {Solve::B, 15, 7, 0, 7, 7, false},
    {Solve::B, 15, -0.0F, 0, 0.0F, -0.0F, false},
    {Solve::B, 15, 7, 42, 0, 42, true},
    {Solve::B, 15, kMarkedNaN, 42, kMarkedNaN, 42, true},

    // ---- Backward for A, from B and C ----
    {Solve::A, 0, 0, 1.5F, 4, 2.5F, false},
    {Solve::A, 1, 0, 1.5F, 2.5F, 4, false},
    {Solve::A, 2, 0, 4, 1.5F, 2.5F, false},
    {Solve::A, 3, 0, 2, 7, 3.5F, false},
    {Solve::A, 3, 42, 2, 0, 42, true},
    {Solve::A, 3, 42, 0, 6, 42, true},
    {Solve::A, 4, 0, 2, 3.5F, 7, false},
    {Solve::A, 4, 0, 0, 3.5F, 0, false},
    {Solve::A, 5, 0, 7, 2, 3.5F, false},
    {Solve::A, 5, 42, 7, 0, 42, true},
    {Solve::A, 5, 42, 0, 2, 42, true},
    {Solve::A, 6, 42, 5, 1, 42, true},
    {Solve::A, 7, 42, 5, 1, 42, true},
    {Solve::A, 7, 42, 0, 0, 42, true},
    {Solve::A, 8, 0, 2, 9, 3, false},
    {Solve::A, 8, 42, 0, 9, 42, true},
    {Solve::A, 9, 0, 2, 8, 3, false},
    {Solve::A, 9, 42, 1, 8, 42, true},
    {Solve::A, 9, 0, 2, -1, kAnyNaN, false},
    {Solve::A, 10, 0, 3, 2, 8, false},
    {Solve::A, 11, 0, 4, 2, 2, false},
    {Solve::A, 11, 0, 8, 1, kInf, false},
    {Solve::A, 11, 42, 1, 2, 42, true},
    {Solve::A, 12, 0, 5, 3, 3, false},
    {Solve::A, 12, 0, 4, 4, 4, false},
    {Solve::A, 12, 0, -0.0F, 0.0F, -0.0F, false},  // equal: B itself
    {Solve::A, 12, 42, 3, 5, 42, true},
    {Solve::A, 13, 0, 1, 2, 3, false},
    {Solve::A, 14, 0, 3, 5, 5, false},
    {Solve::A, 14, 0, 0.0F, -0.0F, 0.0F, false},
    {Solve::A, 14, 42, 5, 3, 42, true},
    {Solve::A, 14, 42, 5, kMarkedNaN, 42, true},
    {Solve::A, 15, 0, 7, 7, 7, false},
    {Solve::A, 15, 0, 0.0F, -0.0F, -0.0F, false},  // equal: C itself
    {Solve::A, 15, 42, 7, 0, 42, true},
    {Solve::A, 15, 42, kMarkedNaN, kMarkedNaN, 42, true},
};

class SolveTable : public testing::TestWithParam<Case> {};

TEST_P(SolveTable, GivesTheTableValue) {
  const Case& row = GetParam();
  expectResult(run(row.solve, row.formula, row.a, row.b, row.c), row.expected, row.failed);
}

INSTANTIATE_TEST_SUITE_P(Rows, SolveTable, testing::ValuesIn(kCases));

TEST(SolveFailure, HandsBackTheSolvedPinBitForBit) {
  for (const float current : {kMarkedNaN, -0.0F, -kInf}) {
    for (Case row : kCases) {
      if (!row.failed) continue;
      solvedPin(row) = current;
      SCOPED_TRACE(testing::Message() << row);
      expectResult(run(row.solve, row.formula, row.a, row.b, row.c), current, true);
    }
  }
}

TEST(SolveFailure, RemainderHasNoInverseForAnyOperands) {
  const std::array operands{0.0F, -0.0F, 1.0F, -5.5F, 3.0e38F, kInf, kMarkedNaN};
  for (const int formula : {6, 7}) {
    for (const float x : operands) {
      for (const float y : operands) {
        expectResult(run(Solve::B, formula, x, 13, y), 13, true);
        expectResult(run(Solve::A, formula, 13, x, y), 13, true);
      }
    }
  }
}

TEST(UnknownFormula, ComputesNothingAndDoesNotFail) {
  for (const int formula : {16, -1, 17, 32767, -32768, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(formula);
    // Operands that fail or change under every known formula.
    expectResult(run(Solve::C, formula, 1, 0, kMarkedNaN), kMarkedNaN, false);
    expectResult(run(Solve::B, formula, 1, kMarkedNaN, 0), kMarkedNaN, false);
    expectResult(run(Solve::A, formula, kMarkedNaN, 1, 0), kMarkedNaN, false);
  }
}

// pow, log and fmod run on the x87 unit of 32-bit Windows, where a host that
// set 24- or 53-bit precision would change their results. The engine must
// give the same bits under every setting and leave the setting as it was.
TEST(X87Precision, ResultsDoNotDependOnTheHostsSetting) {
  using qym::host::X87Precision;
  const std::array precisions{X87Precision::Extended64, X87Precision::Double53, X87Precision::Single24};
  struct Solved {
    std::uint32_t bits;
    bool failed;
    bool operator==(const Solved&) const = default;
  };
  std::array<std::vector<Solved>, 3> results;
  const qym::host::FpuState outer = qym::host::readFpuState();
  for (std::size_t p = 0; p < precisions.size(); ++p) {
    const qym::host::FpuState set = qym::host::withPrecision(outer, precisions[p]);
    qym::host::writeFpuState(set);
    // Found by search: its exact power lies 0.6 double units above a float
    // midpoint, and the runtime's pow at 53-bit precision lands below it.
    const SolveResult close = qym::solveForC(8, 0x1.dd982ap+19F, 0x1.df995cp+1F, 0);
    results[p].push_back({bits(close.value), close.failed});
    for (int i = 1; i <= 160; ++i) {
      const float x = 0.173F * static_cast<float>(i);
      const float y = 1.37F + 0.0291F * static_cast<float>(i);
      for (const int formula : {6, 7, 8, 9, 10, 11}) {
        const SolveResult r = qym::solveForC(formula, x, y, 0);
        results[p].push_back({bits(r.value), r.failed});
      }
      for (const int formula : {8, 9, 10, 11}) {
        const SolveResult b = qym::solveForB(formula, y, 0, x);
        const SolveResult a = qym::solveForA(formula, 0, y, x);
        results[p].push_back({bits(b.value), b.failed});
        results[p].push_back({bits(a.value), a.failed});
      }
    }
    const qym::host::FpuState after = qym::host::readFpuState();
    qym::host::writeFpuState(outer);
    EXPECT_EQ(after.x87Control, set.x87Control) << qym::host::toString(precisions[p]);
    EXPECT_EQ(after.mxcsr & 0xFFC0U, set.mxcsr & 0xFFC0U) << qym::host::toString(precisions[p]);
  }
  for (std::size_t p = 1; p < precisions.size(); ++p) {
    std::size_t differing = 0;
    for (std::size_t i = 0; i < results[0].size(); ++i) {
      if (results[p][i] != results[0][i]) ++differing;
    }
    EXPECT_EQ(differing, 0U) << "of " << results[0].size() << " results at " << qym::host::toString(precisions[p]);
  }
}

}  // namespace
