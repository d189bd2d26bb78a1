// The three solve directions, each a table of sixteen small functions indexed
// by FormulaId. Every function gets the float values of A, B and C and the
// solved pin's current value is the one of its own letter.
//
// Width rules: a computed result is one double expression over the widened
// operands, rounded to float once by `computed`. A copied result (`copied`,
// and every failure) hands the operand's float back as it came, so its bit
// pattern (the sign of a zero, a NaN's payload) survives: nothing on that
// path converts or does arithmetic.
#include "formula/formula.h"

#include <array>
#include <cmath>

#include "formula/x87_precision.h"

namespace qym {
namespace {

using Solver = SolveResult (*)(float a, float b, float c);

SolveResult computed(double value) { return {static_cast<float>(value), false}; }
SolveResult copied(float value) { return {value, false}; }
SolveResult failure(float current) { return {current, true}; }

// pow, log and fmod run on the x87 unit on 32-bit Windows; each holds the
// precision scope so that its double result does not depend on the host
// thread's precision control.
double powD(double base, double exponent) {
  const ExtendedPrecisionScope scope;
  return std::pow(base, exponent);
}
double logD(double x) {
  const ExtendedPrecisionScope scope;
  return std::log(x);
}
double fmodD(double x, double y) {
  const ExtendedPrecisionScope scope;
  return std::fmod(x, y);
}

double wide(float x) { return static_cast<double>(x); }

// ---- Forward: new C from A and B. ----
constexpr std::array<Solver, kFormulaCount> kSolveForC{
    [](float a, float b, float) { return computed(wide(a) + wide(b)); },
    [](float a, float b, float) { return computed(wide(a) - wide(b)); },
    [](float a, float b, float) { return computed(wide(b) - wide(a)); },
    [](float a, float b, float) { return computed(wide(a) * wide(b)); },
    [](float a, float b, float c) { return b == 0.0F ? failure(c) : computed(wide(a) / wide(b)); },
    [](float a, float b, float c) { return a == 0.0F ? failure(c) : computed(wide(b) / wide(a)); },
    [](float a, float b, float c) { return b == 0.0F ? failure(c) : computed(fmodD(a, b)); },
    [](float a, float b, float c) { return a == 0.0F ? failure(c) : computed(fmodD(b, a)); },
    [](float a, float b, float) { return computed(powD(a, b)); },
    [](float a, float b, float) { return computed(powD(b, a)); },
    [](float a, float b, float c) { return b == 0.0F ? failure(c) : computed(powD(a, 1.0 / wide(b))); },
    [](float a, float b, float c) { return a == 0.0F ? failure(c) : computed(powD(b, 1.0 / wide(a))); },
    [](float a, float b, float) { return copied(a > b ? b : a); },
    [](float a, float b, float) { return computed((wide(a) + wide(b)) * 0.5); },
    [](float a, float b, float) { return copied(a < b ? b : a); },
    [](float a, float b, float) { return copied(a == b ? a : 0.0F); },
};

// The backward solves share their shape with the letters swapped: `known` is
// the operand that stays (A when solving for B, B when solving for A) and
// `current` the solved pin's value.

// ln C / ln known, formed in double; fails when ln known is exactly 0.
SolveResult logQuotient(float known, float c, float current, bool reciprocal) {
  const double denominator = logD(known);
  if (denominator == 0.0) return failure(current);
  const double quotient = logD(c) / denominator;
  return computed(reciprocal ? 1.0 / quotient : quotient);
}

// Inverse of min: the solved operand must be C unless the known one already is.
SolveResult inverseMin(float known, float c, float current) {
  if (known > c) return copied(c);
  if (known == c) return copied(known);
  return failure(current);  // known < C, or a NaN
}

SolveResult inverseMax(float known, float c, float current) {
  if (known < c) return copied(c);
  if (known == c) return copied(known);
  return failure(current);
}

// ---- Backward: new B from A and C. ----
constexpr std::array<Solver, kFormulaCount> kSolveForB{
    [](float a, float, float c) { return computed(wide(c) - wide(a)); },
    [](float a, float, float c) { return computed(wide(a) - wide(c)); },
    [](float a, float, float c) { return computed(wide(a) + wide(c)); },
    [](float a, float b, float c) { return c == 0.0F || a == 0.0F ? failure(b) : computed(wide(c) / wide(a)); },
    [](float a, float b, float c) { return c == 0.0F || a == 0.0F ? failure(b) : computed(wide(a) / wide(c)); },
    [](float a, float, float c) { return computed(wide(a) * wide(c)); },
    [](float, float b, float) { return failure(b); },
    [](float, float b, float) { return failure(b); },
    [](float a, float b, float c) { return logQuotient(a, c, b, false); },
    [](float a, float b, float c) { return a == 0.0F ? failure(b) : computed(powD(c, 1.0 / wide(a))); },
    [](float a, float b, float c) { return logQuotient(a, c, b, true); },
    [](float a, float, float c) { return computed(powD(c, a)); },
    [](float a, float b, float c) { return inverseMin(a, c, b); },
    [](float a, float, float c) { return computed((wide(c) - wide(a)) + wide(c)); },
    [](float a, float b, float c) { return inverseMax(a, c, b); },
    [](float a, float b, float c) { return a == c ? copied(a) : failure(b); },
};

// ---- Backward: new A from B and C. ----
constexpr std::array<Solver, kFormulaCount> kSolveForA{
    [](float, float b, float c) { return computed(wide(c) - wide(b)); },
    [](float, float b, float c) { return computed(wide(b) + wide(c)); },
    [](float, float b, float c) { return computed(wide(b) - wide(c)); },
    [](float a, float b, float c) { return c == 0.0F || b == 0.0F ? failure(a) : computed(wide(c) / wide(b)); },
    [](float, float b, float c) { return computed(wide(b) * wide(c)); },
    [](float a, float b, float c) { return c == 0.0F || b == 0.0F ? failure(a) : computed(wide(b) / wide(c)); },
    [](float a, float, float) { return failure(a); },
    [](float a, float, float) { return failure(a); },
    [](float a, float b, float c) { return b == 0.0F ? failure(a) : computed(powD(c, 1.0 / wide(b))); },
    [](float a, float b, float c) { return logQuotient(b, c, a, false); },
    [](float, float b, float c) { return computed(powD(c, b)); },
    [](float a, float b, float c) { return logQuotient(b, c, a, true); },
    [](float a, float b, float c) { return inverseMin(b, c, a); },
    [](float, float b, float c) { return computed((wide(c) - wide(b)) + wide(c)); },
    [](float a, float b, float c) { return inverseMax(b, c, a); },
    [](float a, float b, float c) { return c == b ? copied(c) : failure(a); },
};

bool known(std::int32_t formula) { return formula >= 0 && formula < kFormulaCount; }

}  // namespace

SolveResult solveForC(std::int32_t formula, float a, float b, float c) {
  return known(formula) ? kSolveForC[static_cast<std::size_t>(formula)](a, b, c) : copied(c);
}

SolveResult solveForB(std::int32_t formula, float a, float b, float c) {
  return known(formula) ? kSolveForB[static_cast<std::size_t>(formula)](a, b, c) : copied(b);
}

SolveResult solveForA(std::int32_t formula, float a, float b, float c) {
  return known(formula) ? kSolveForA[static_cast<std::size_t>(formula)](a, b, c) : copied(a);
}

}  // namespace qym
