// A model of the audio side of Math Float and Math Int, written from the
// modules' contract, which predicts every value report (host opcode 0) that a
// pin update causes: the input echo, the start-up sequence, the propagation
// by the Calculate table, and the Error output, which must be exactly the
// `failed` of the solve it reports. The formula engine itself is checked
// against its own oracle (formula_fuzzer.cpp); the model calls it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "formula/formula.h"
#include "fuzz/fuzz_support.h"
#include "modules/shared/rounding.h"

namespace qym::fuzz {

// What the model predicts for one opcode 0 call: pin, member bits, time.
struct Report {
  std::int32_t pin;
  std::uint32_t bits;
  std::int32_t time;
  friend bool operator==(const Report&, const Report&) = default;
};

class EventMathModel {
 public:
  // DSP indices, and whether the pins hold floats (Math Float) or integers
  // converted by the Rounding Mode (Math Int).
  struct Layout {
    std::int32_t gui2dsp, rounding, calculate, firstInput, firstOutput, error;
    bool integerPins;
  };
  static constexpr Layout kFloat{0, -1, 1, 2, 5, 8, false};
  static constexpr Layout kInt{0, 1, 2, 3, 6, 9, true};

  explicit EventMathModel(Layout layout) : layout_(layout) {}

  // DSP index of every pin the model knows, for the harness.
  const Layout& layout() const { return layout_; }

  // Opcode 0. `hostPins` is the host's pin count: reports on pins the host
  // does not hold are not made.
  void open(std::int32_t hostPins) {
    hostPins_ = hostPins;
    opened_ = true;
    values_ = {};
    calculateMode_ = 0;
    formula_ = 0;
    countdown_ = 6;
    echoedAtStartup_ = {};
    roundingOffset_ = kTruncateOffset;
    // The output members keep what they hold: only the start-up zeroing and
    // later sends change them.
  }

  // A PinUpdate for `pin` that reached the module (the frame delivers it),
  // with `member` reading the host-written value of an input pin. Returns
  // the reports it must make, in order.
  std::vector<Report> update(std::int32_t pin, const std::function<std::uint32_t(std::int32_t)>& member,
                             std::int32_t clock) {
    reports_.clear();
    clock_ = clock;
    if (pin == layout_.gui2dsp) {
      formula_ = static_cast<std::int32_t>(member(pin));  // all 32 bits
    } else if (pin == layout_.rounding) {
      roundingOffset_ = roundingOffset(static_cast<std::int16_t>(member(pin)));
    } else if (pin == layout_.calculate) {
      const auto raw = static_cast<std::int16_t>(member(pin));
      calculateMode_ = raw < 0 ? 0 : raw > 8 ? 8 : raw;
    } else if (pin >= layout_.firstInput && pin < layout_.firstInput + 3) {
      echo(pin - layout_.firstInput, member(pin));
    }
    if (countdown_ != 0) {
      startupStep();
    } else if (lastChanged_ >= 0) {
      const int solved = kAfterChange[static_cast<std::size_t>(calculateMode_)][static_cast<std::size_t>(lastChanged_)];
      solveAndReport(solved);
      send(solved, 0);
    }
    return reports_;
  }

  bool opened() const { return opened_; }

 private:
  std::uint32_t toPin(float value) const {
    if (!layout_.integerPins) return bitsOf(value);
    return static_cast<std::uint32_t>(toInt(value, roundingOffset_));
  }

  float fromPin(std::uint32_t bits) const {
    return layout_.integerPins ? static_cast<float>(static_cast<std::int32_t>(bits)) : floatOf(bits);
  }

  void report(std::int32_t pin, std::uint32_t bits, std::int32_t offset) {
    if (pin >= hostPins_) return;
    // The clock wraps like the host's 32-bit counter.
    const auto time =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(clock_) + static_cast<std::uint32_t>(offset));
    reports_.push_back({pin, bits, time});
  }

  void send(int letter, std::int32_t offset) {
    report(layout_.firstOutput + letter, outputs_[static_cast<std::size_t>(letter)], offset);
  }

  void echo(int letter, std::uint32_t inputBits) {
    const auto l = static_cast<std::size_t>(letter);
    values_[l] = fromPin(inputBits);
    outputs_[l] = toPin(values_[l]);
    lastChanged_ = letter;
    if (countdown_ > 0) echoedAtStartup_[l] = true;
    if (!layout_.integerPins) {
      send(letter, countdown_);
      if (countdown_ > 0) --countdown_;
    } else if (countdown_ == 0) {
      send(letter, 0);
    }
  }

  void startupStep() {
    --countdown_;
    if (countdown_ == 5) {
      outputs_ = {0, 0, 0};  // +0.0 and the integer 0 alike
      for (int letter = 0; letter < 3; ++letter) send(letter, 0);
    }
    if (countdown_ == 0) {
      solveAndReport(kAtStartup[static_cast<std::size_t>(calculateMode_)]);
      // The start-up solve carries every value echoed during the sequence.
      for (std::size_t l = 0; l < 3; ++l) {
        if (echoedAtStartup_[l]) outputs_[l] = toPin(values_[l]);
      }
      for (int letter = 0; letter < 3; ++letter) send(letter, 1);
    }
  }

  void solveAndReport(int letter) {
    const float a = values_[0], b = values_[1], c = values_[2];
    const SolveResult result = letter == 0   ? solveForA(formula_, a, b, c)
                               : letter == 1 ? solveForB(formula_, a, b, c)
                                             : solveForC(formula_, a, b, c);
    report(layout_.error, result.failed ? 1 : 0, 0);
    values_[static_cast<std::size_t>(letter)] = result.value;
    outputs_[static_cast<std::size_t>(letter)] = toPin(result.value);
  }

  Layout layout_;
  std::int32_t hostPins_ = 0;
  bool opened_ = false;
  std::array<float, 3> values_{};
  std::array<std::uint32_t, 3> outputs_{};
  std::int32_t calculateMode_ = 0;
  std::int32_t formula_ = 0;
  std::int32_t countdown_ = 0;
  int lastChanged_ = -1;  // none
  std::array<bool, 3> echoedAtStartup_{};
  double roundingOffset_ = kTruncateOffset;
  std::int32_t clock_ = 0;
  std::vector<Report> reports_;
};

}  // namespace qym::fuzz
