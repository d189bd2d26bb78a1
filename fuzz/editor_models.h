// Models of the editor side of the modules, written from their contracts.
// A model is run for one GUI call that the module did not drop, against the
// pin reads the module made (in order, with the answers the host gave); it
// checks that the module read the pins it should, in that order, and returns
// the pin writes (host opcode 15) the module must have made.
//  - FormulaForwardingModel: the editor side of Math Float, Math Int and
//    Math Volts, which clamps "Formula" and forwards it on "GUI 2 DSP".
//  - EditorMathModel: Math GuiFloat and Math GuiInt, which solve on this side
//    and write both pins of a pair and both Error pins on every solve, Error
//    being exactly the solve's `failed`.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formula/formula.h"
#include "fuzz/fuzz_support.h"
#include "modules/shared/rounding.h"

namespace qym::fuzz {

struct PinRead {
  std::int32_t pin;
  std::uint32_t bits;  // what the host answered
};

// A pin write as the module made it: `value` for integer pins, the bits of
// `fvalue` for float pins, the other one 0.
struct PinWrite {
  std::int32_t pin;
  std::int32_t value;
  std::uint32_t fvalueBits;
  friend bool operator==(const PinWrite&, const PinWrite&) = default;
};

inline std::string listWrites(const std::vector<PinWrite>& writes) {
  std::string text = "[";
  for (const PinWrite& w : writes) {
    char one[80];
    std::snprintf(one, sizeof one, " pin %d = %d / 0x%08X;", w.pin, w.value, w.fvalueBits);
    text += one;
  }
  return text + " ]";
}

// The reads and writes of one modelled call.
class GuiCall {
 public:
  explicit GuiCall(const std::vector<PinRead>& reads) : reads_(reads) {}

  std::uint32_t read(std::int32_t pin) {
    check(next_ < reads_.size(), [&] { return std::string("the module did not read pin " + std::to_string(pin)); });
    const PinRead& r = reads_[next_++];
    check(r.pin == pin, [&] {
      return std::string("the module read pin " + std::to_string(r.pin) + " where it must read pin " +
                         std::to_string(pin));
    });
    return r.bits;
  }
  std::int32_t readInt(std::int32_t pin) { return static_cast<std::int32_t>(read(pin)); }
  void writeInt(std::int32_t pin, std::int32_t v) { writes_.push_back({pin, v, 0}); }
  void writeFloat(std::int32_t pin, float f) { writes_.push_back({pin, 0, bitsOf(f)}); }

  // clampListValue: a value outside 0..last is written back clamped.
  std::int32_t clamp(std::int32_t pin, std::int32_t last) {
    std::int32_t v = readInt(pin);
    if (v > last) {
      v = last;
      writeInt(pin, last);
    } else if (v < 0) {
      v = 0;
      writeInt(pin, 0);
    }
    return v;
  }

  // Every read the module made was one the model asked for.
  const std::vector<PinWrite>& finish() {
    check(next_ == reads_.size(), [&] {
      return std::string("the module read " + std::to_string(reads_.size() - next_) + " pins more than it should");
    });
    return writes_;
  }

 private:
  const std::vector<PinRead>& reads_;
  std::size_t next_ = 0;
  std::vector<PinWrite> writes_;
};

class FormulaForwardingModel {
 public:
  explicit FormulaForwardingModel(std::int32_t formulaPin) : formulaPin_(formulaPin) {}

  void initialise(GuiCall& call, bool flag) const {
    if (!flag) {
      call.writeInt(formulaPin_, 0);
      call.writeInt(kGui2Dsp, 0);
    }
    forward(call);
  }

  void pinChanged(GuiCall& call, std::int32_t pin) const {
    if (pin == formulaPin_) forward(call);
  }

 private:
  static constexpr std::int32_t kGui2Dsp = 0;
  void forward(GuiCall& call) const { call.writeInt(kGui2Dsp, call.clamp(formulaPin_, 15)); }
  std::int32_t formulaPin_;
};

class EditorMathModel {
 public:
  explicit EditorMathModel(bool integerPins) : integerPins_(integerPins) {}

  bool initialised() const { return initialised_; }

  void initialise(GuiCall& call, bool flag) {
    if (!flag) {
      call.writeInt(kCalculate, 0);
      call.writeInt(kFormula, 0);
      if (integerPins_) call.writeInt(kRounding, 0);
      for (const std::int32_t pin : {2, 5, 3, 6, 4, 7}) writeValue(call, pin, 0.0F);
      call.writeInt(8, 0);
      call.writeInt(9, 0);
    }
    calculateMode_ = call.clamp(kCalculate, 8);
    formula_ = call.clamp(kFormula, 15);
    for (std::size_t letter = 0; letter < 3; ++letter) {
      values_[letter] = readValue(call, static_cast<std::int32_t>(2 + letter));
    }
    if (integerPins_) roundingOffset_ = roundingOffset(call.readInt(kRounding));
    solveAndPublish(call, kAtStartup[static_cast<std::size_t>(calculateMode_)]);
    lastChanged_ = -1;
    initialised_ = true;
  }

  void pinChanged(GuiCall& call, std::int32_t pin) {
    if (pin == kCalculate) {
      calculateMode_ = call.clamp(kCalculate, 8);
    } else if (pin == kFormula) {
      formula_ = call.clamp(kFormula, 15);
    } else if (pin >= 2 && pin <= 7) {
      const int letter = (pin - 2) % 3;
      lastChanged_ = letter;
      values_[static_cast<std::size_t>(letter)] = readValue(call, pin);
      const std::int32_t other = pin < 5 ? pin + 3 : pin - 3;
      writeValue(call, other, values_[static_cast<std::size_t>(letter)]);
    } else if (pin == 8 || pin == 9) {
      call.writeInt(pin, errorFlag_ ? 1 : 0);
    } else if (integerPins_ && pin == kRounding) {
      roundingOffset_ = roundingOffset(call.readInt(kRounding));
    }
    if (lastChanged_ >= 0) {
      solveAndPublish(call,
                      kAfterChange[static_cast<std::size_t>(calculateMode_)][static_cast<std::size_t>(lastChanged_)]);
    }
  }

 private:
  static constexpr std::int32_t kCalculate = 0;
  static constexpr std::int32_t kFormula = 1;
  static constexpr std::int32_t kRounding = 10;

  float readValue(GuiCall& call, std::int32_t pin) const {
    const std::uint32_t bits = call.read(pin);
    return integerPins_ ? static_cast<float>(static_cast<std::int32_t>(bits)) : floatOf(bits);
  }

  void writeValue(GuiCall& call, std::int32_t pin, float v) const {
    if (integerPins_) {
      call.writeInt(pin, toInt(v, roundingOffset_));
    } else {
      call.writeFloat(pin, v);
    }
  }

  void solveAndPublish(GuiCall& call, int letter) {
    const float a = values_[0], b = values_[1], c = values_[2];
    const SolveResult result = letter == 0   ? solveForA(formula_, a, b, c)
                               : letter == 1 ? solveForB(formula_, a, b, c)
                                             : solveForC(formula_, a, b, c);
    errorFlag_ = result.failed;
    call.writeInt(8, errorFlag_ ? 1 : 0);
    call.writeInt(9, errorFlag_ ? 1 : 0);
    values_[static_cast<std::size_t>(letter)] = result.value;
    writeValue(call, 2 + letter, result.value);
    writeValue(call, 5 + letter, result.value);
  }

  bool integerPins_;
  bool initialised_ = false;
  std::int32_t calculateMode_ = 0;
  std::int32_t formula_ = 0;
  std::array<float, 3> values_{};
  bool errorFlag_ = false;
  int lastChanged_ = -1;
  double roundingOffset_ = kTruncateOffset;
};

}  // namespace qym::fuzz
