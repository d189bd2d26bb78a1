// The formula engine against an oracle written from the three solve tables:
// for any formula id and any A, B and C, each of solveForC, solveForB and
// solveForA must
//  - fail exactly under its row's failure condition, never for an unknown id;
//  - on a failure or an unknown id, hand back the solved pin's current value
//    bit for bit;
//  - otherwise return the row's value, computed in double and rounded once;
//    a value that copies an operand (min, max, eql and the equal cases of
//    their inverses) keeps that operand's bits, NaN payload and sign of zero
//    included.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "formula/formula.h"
#include "fuzz/fuzz_support.h"

namespace {

using qym::SolveResult;
using qym::fuzz::bitsOf;
using qym::fuzz::check;
using qym::fuzz::describe;

enum class Direction { C, B, A };

// What a row demands. A computed value compares as a number (any NaN
// matches any NaN); a copied one compares by its bits.
struct Expected {
  bool failed = false;
  double computed = 0.0;
  std::optional<float> copied;
};

Expected fails() { return {.failed = true}; }
Expected computes(double v) { return {.computed = v}; }
Expected copies(float v) { return {.copied = v}; }

// The forward row: x is A and y is B. The backward rows are written with k
// for the known operand (A for solveForB, B for solveForA) and c for C.
Expected forwardRow(int id, float a, float b) {
  const double x = a;
  const double y = b;
  switch (id) {
    case 0: return computes(x + y);
    case 1: return computes(x - y);
    case 2: return computes(y - x);
    case 3: return computes(x * y);
    case 4: return b == 0.0F ? fails() : computes(x / y);
    case 5: return a == 0.0F ? fails() : computes(y / x);
    case 6: return b == 0.0F ? fails() : computes(std::fmod(x, y));
    case 7: return a == 0.0F ? fails() : computes(std::fmod(y, x));
    case 8: return computes(std::pow(x, y));
    case 9: return computes(std::pow(y, x));
    case 10: return b == 0.0F ? fails() : computes(std::pow(x, 1.0 / y));
    case 11: return a == 0.0F ? fails() : computes(std::pow(y, 1.0 / x));
    case 12: return copies(a > b ? b : a);
    case 13: return computes((x + y) * 0.5);
    case 14: return copies(a < b ? b : a);
    default: return copies(a == b ? a : 0.0F);
  }
}

// Min, max and eql solved backwards, shared by both directions: `known` is
// the operand given, `c` the result. `equalGives` is what an equal pair
// yields (the known operand, except eql solved for A, which gives C).
Expected backwardChoice(int id, float known, float c, float equalGives) {
  const bool unordered = std::isnan(known) || std::isnan(c);
  switch (id) {
    case 12:
      if (unordered || known < c) return fails();
      return copies(known == c ? equalGives : c);
    case 14:
      if (unordered || known > c) return fails();
      return copies(known == c ? equalGives : c);
    default:
      if (unordered || c != known) return fails();
      return copies(equalGives);
  }
}

Expected solveForBRow(int id, float a, float c) {
  const double k = a;
  const double z = c;
  switch (id) {
    case 0: return computes(z - k);
    case 1: return computes(k - z);
    case 2: return computes(k + z);
    case 3: return c == 0.0F || a == 0.0F ? fails() : computes(z / k);
    case 4: return c == 0.0F || a == 0.0F ? fails() : computes(k / z);
    case 5: return computes(k * z);
    case 6:
    case 7: return fails();
    case 8: return std::log(k) == 0.0 ? fails() : computes(std::log(z) / std::log(k));
    case 9: return a == 0.0F ? fails() : computes(std::pow(z, 1.0 / k));
    case 10: return std::log(k) == 0.0 ? fails() : computes(1.0 / (std::log(z) / std::log(k)));
    case 11: return computes(std::pow(z, k));
    case 13: return computes((z - k) + z);
    default: return backwardChoice(id, a, c, a);
  }
}

Expected solveForARow(int id, float b, float c) {
  const double k = b;
  const double z = c;
  switch (id) {
    case 0: return computes(z - k);
    case 1: return computes(k + z);
    case 2: return computes(k - z);
    case 3: return c == 0.0F || b == 0.0F ? fails() : computes(z / k);
    case 4: return computes(k * z);
    case 5: return c == 0.0F || b == 0.0F ? fails() : computes(k / z);
    case 6:
    case 7: return fails();
    case 8: return b == 0.0F ? fails() : computes(std::pow(z, 1.0 / k));
    case 9: return std::log(k) == 0.0 ? fails() : computes(std::log(z) / std::log(k));
    case 10: return computes(std::pow(z, k));
    case 11: return std::log(k) == 0.0 ? fails() : computes(1.0 / (std::log(z) / std::log(k)));
    case 13: return computes((z - k) + z);
    default: return backwardChoice(id, b, c, id == 15 ? c : b);
  }
}

void checkSolve(Direction direction, std::int32_t id, float a, float b, float c) {
  static constexpr const char* kName[] = {"solveForC", "solveForB", "solveForA"};
  const float current = direction == Direction::C ? c : direction == Direction::B ? b : a;
  const SolveResult result = direction == Direction::C   ? qym::solveForC(id, a, b, c)
                             : direction == Direction::B ? qym::solveForB(id, a, b, c)
                                                         : qym::solveForA(id, a, b, c);
  const auto call = [&] {
    return std::string(kName[static_cast<int>(direction)]) + "(" + std::to_string(id) + ", a " + describe(a) + ", b " +
           describe(b) + ", c " + describe(c) + ") gave " + describe(result.value) + (result.failed ? " failed" : "");
  };

  if (id < 0 || id > 15) {
    check(!result.failed && bitsOf(result.value) == bitsOf(current),
          [&] { return std::string(call() + ": an unknown id must return the current value and not fail"); });
    return;
  }
  const Expected expected = direction == Direction::C   ? forwardRow(id, a, b)
                            : direction == Direction::B ? solveForBRow(id, a, c)
                                                        : solveForARow(id, b, c);
  check(result.failed == expected.failed, [&] { return std::string(call() + ": wrong failure flag"); });
  if (expected.failed) {
    check(bitsOf(result.value) == bitsOf(current),
          [&] { return std::string(call() + ": a failure must return the current value"); });
  } else if (expected.copied) {
    check(bitsOf(result.value) == bitsOf(*expected.copied),
          [&] { return std::string(call() + ": must copy the operand " + describe(*expected.copied)); });
  } else {
    const auto rounded = static_cast<float>(expected.computed);
    const bool same = bitsOf(result.value) == bitsOf(rounded) || (std::isnan(result.value) && std::isnan(rounded));
    check(same,
          [&] { return std::string(call() + ": expected " + describe(rounded) + " (rounded once from double)"); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qym::fuzz::Input input(data, size);
  while (!input.empty()) {
    const std::int32_t id = input.listValue(15);
    const float a = input.anyFloat();
    const float b = input.anyFloat();
    const float c = input.anyFloat();
    checkSolve(Direction::C, id, a, b, c);
    checkSolve(Direction::B, id, a, b, c);
    checkSolve(Direction::A, id, a, b, c);
  }
  return 0;
}
