// A model of Math Volts's choice of kernel and of the samples it writes,
// written from the module's contract: which formula and kernel family are
// in use after each pin update (a formula outside 0..15 keeps the previous
// kernel, and the previous constant when both inputs are static), the
// operands it reads of a static input, and, for every formula whose cells
// need no reciprocal estimate, the exact value of each sample of C. Values
// that copy an operand (min, max, eql) must keep its bits; computed NaNs
// match any NaN.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "fuzz/fuzz_support.h"

namespace qym::fuzz {

class VoltsModel {
 public:
  enum class Family { BothStreaming, BStatic, AStatic, BothStatic };

  struct Sample {
    float value;
    bool copied;  // compare bits; otherwise a NaN matches any NaN
  };

  void open() {
    known_ = true;
    constant_ = false;
    formula_ = 0;
    family_ = Family::BothStreaming;
    constantKnown_ = false;
  }

  // Forgets everything: the module's state can no longer be told (an update
  // was raised from inside another one).
  void lose() { known_ = false; }

  // A pin update as chooseKernel sees it: the statuses of A and B, the
  // formula on "GUI 2 DSP" and A's and B's samples at the current clock.
  void update(bool streamsA, bool streamsB, std::int32_t gui2dsp, float a, float b) {
    const Family family = streamsA ? (streamsB ? Family::BothStreaming : Family::BStatic)
                                   : (streamsB ? Family::AStatic : Family::BothStatic);
    const bool formulaKnown = gui2dsp >= 0 && gui2dsp < 16;
    if (family == Family::BStatic) prepare(staticB_, tenB_, b);
    if (family == Family::AStatic) prepare(staticA_, tenA_, a);
    if (family == Family::BothStatic) {
      staticA_ = a;
      staticB_ = b;
      constant_ = true;
      if (formulaKnown) {
        constantC_ = bothStatic(gui2dsp, a, b);
        constantKnown_ = true;
      }
      return;
    }
    if (formulaKnown) {
      constant_ = false;
      formula_ = gui2dsp;
      family_ = family;
    }
  }

  // What sample i of C must be, given A's and B's samples there; nothing
  // when the model cannot tell.
  std::optional<Sample> expected(float sampleA, float sampleB) const {
    if (!known_) return std::nullopt;
    if (constant_) {
      if (!constantKnown_) return std::nullopt;
      return constantC_;
    }
    switch (family_) {
      case Family::BothStreaming: return streaming(formula_, sampleA, sampleB, sampleB, sampleA);
      case Family::BStatic: return streaming(formula_, sampleA, staticB_, tenB_, sampleA);
      case Family::AStatic: return streaming(formula_, staticA_, sampleB, sampleB, tenA_);
      default: return std::nullopt;
    }
  }

 private:
  static constexpr double kTen = 10.0;
  static double tenth() { return static_cast<double>(floatOf(0x3DCCCCCDU)); }

  static void prepare(float& value, float& ten, float x) {
    value = x;
    ten = static_cast<float>(10.0 * static_cast<double>(x));
  }

  static Sample computed(double v) { return {static_cast<float>(v), false}; }
  static Sample copy(float v) { return {v, true}; }

  // One cell of the three kernel families. `x` and `y` are A's and B's
  // values (a sample or a static value); `tenY`/`tenX` are what the family
  // multiplies by for ten times B or A: the precomputed single-precision
  // operand of a static input, or the sample itself, scaled in double.
  std::optional<Sample> streaming(std::int32_t id, float x, float y, float tenYOperand, float tenXOperand) const {
    const double a = x, b = y;
    const bool bStatic = family_ == Family::BStatic;
    const bool aStatic = family_ == Family::AStatic;
    // Ten times A (or B) as the family forms it: the static operand tenA
    // (tenB) as it is, or a sample times ten in double.
    const double tenA = aStatic ? static_cast<double>(tenXOperand) : kTen * a;
    const double tenB = bStatic ? static_cast<double>(tenYOperand) : kTen * b;
    switch (id) {
      case 0: return computed(bStatic ? b + a : a + b);
      case 1: return computed(a - b);
      case 2: return computed(b - a);
      case 3:
        if (bStatic) return computed(tenB * a);
        if (aStatic) return computed(tenA * b);
        return computed((a * b) * kTen);
      case 6: return computed(std::fmod(a, b));
      case 7: return computed(std::fmod(b, a));
      case 8: return computed(std::pow(tenA, tenB) * tenth());
      case 9: return computed(std::pow(tenB, tenA) * tenth());
      case 12: return copy(x < y ? x : y);
      case 13: return computed((bStatic ? b + a : a + b) * 0.5);
      case 14: return copy(x > y ? x : y);
      case 15: return copy(x == y ? (bStatic ? y : x) : 0.0F);
      default: return std::nullopt;  // the reciprocal estimate's cells
    }
  }

  static Sample bothStatic(std::int32_t id, float x, float y) {
    const double a = x, b = y;
    switch (id) {
      case 0: return computed(b + a);
      case 1: return computed(a - b);
      case 2: return computed(b - a);
      case 3: return computed((b * a) * kTen);
      case 4: return computed((a / b) * tenth());
      case 5: return computed((b / a) * tenth());
      case 6: return computed(std::fmod(a, b));
      case 7: return computed(std::fmod(b, a));
      case 8: return computed(std::pow(kTen * a, kTen * b) * tenth());
      case 9: return computed(std::pow(kTen * b, kTen * a) * tenth());
      case 10: return computed(std::pow(kTen * a, 1.0 / (kTen * b)) * tenth());
      case 11: return computed(std::pow(kTen * b, 1.0 / (kTen * a)) * tenth());
      case 12: return copy(y < x ? y : x);
      case 13: return computed((b + a) * 0.5);
      case 14: return copy(y > x ? y : x);
      default: return copy(x == y ? x : 0.0F);
    }
  }

  bool known_ = false;
  bool constant_ = false;
  std::int32_t formula_ = 0;
  Family family_ = Family::BothStreaming;
  float staticA_ = 0.0F, tenA_ = 0.0F, staticB_ = 0.0F, tenB_ = 0.0F;
  Sample constantC_{0.0F, true};
  bool constantKnown_ = false;
};

}  // namespace qym::fuzz
