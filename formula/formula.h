// The sixteen two-operand formulas, each solvable forward for C and backwards
// for B or A. Pure arithmetic on 32-bit floats: every result is computed in
// double precision and rounded to float once; a result that copies an operand
// (min, max, eql, and every unchanged value) keeps its bits exactly.
#pragma once

#include <cstdint>

namespace qym {

// Numbered in the order of kFormulaList.
enum class FormulaId : std::int16_t {
  APlusB = 0,
  AMinusB,
  BMinusA,
  ATimesB,
  AOverB,
  BOverA,
  AModB,
  BModA,
  APowB,
  BPowA,
  ARootB,
  BRootA,
  MinAB,
  AvgAB,
  MaxAB,
  EqlAB,
};

inline constexpr std::int32_t kFormulaCount = 16;

// The entry list of every module's "Formula" pin.
inline constexpr const char* kFormulaList =
    "a+b->c,a-b->c,b-a->c,a*b->c,a/b->c,b/a->c,a mod b->c,b mod a->c,a^b->c,b^a->c,"
    "a^1/b->c,b^1/a->c,min(a.b)->c,avg(a.b)->c,max(a.b)->c,eql(a.b)->c";

struct SolveResult {
  float value;  // the solved pin's new value; its current value, bit for bit, on failure
  bool failed;
};

// `formula` is any integer: outside 0..15 nothing is computed and the solved
// pin's current value comes back with `failed` false. Never throws.
SolveResult solveForC(std::int32_t formula, float a, float b, float c);
SolveResult solveForB(std::int32_t formula, float a, float b, float c);
SolveResult solveForA(std::int32_t formula, float a, float b, float c);

}  // namespace qym
