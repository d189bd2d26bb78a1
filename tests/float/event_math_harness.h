// What the Math Float and Math Int behaviour tests share: the module file,
// loaded once, and an audio-side instance driven by named pin updates whose
// sends are read back from the host's transcript.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/dsp_instance.h"
#include "host/module_library.h"
#include "host/pin_description.h"
#include "host/transcript.h"

namespace qym::eventmath {

using host::Sent;

inline const host::ModuleLibrary& moduleLibrary(const char* baseName) { return host::loadedModule(baseName); }

// The host's sample clock in every test; the stamps are relative to it.
inline constexpr std::int32_t kClock = 1000;

enum Letter { A = 0, B = 1, C = 2 };

// `Value` is the type of the A, B and C pins: float or std::int32_t.
template <class Value>
class EventMathHarness {
 public:
  explicit EventMathHarness(const char* baseName) : dsp(moduleLibrary(baseName)) {
    dsp.open();
    dsp.setClock(kClock);
    for (int letter = A; letter <= C; ++letter) {
      const std::string name(1, static_cast<char>('A' + letter));
      inputs[static_cast<std::size_t>(letter)] = dsp.input(name);
      outputs[static_cast<std::size_t>(letter)] = dsp.output(name);
    }
    error = dsp.output("Error");
    gui2dsp = dsp.input("GUI 2 DSP");
    calculatePin = dsp.parameter("Calculate");
    dsp.transcript().clear();
  }

  // The updates a host delivers.
  void set(Letter letter, Value value) {
    if constexpr (std::is_same_v<Value, float>) {
      dsp.setFloat(inputs[letter], value);
    } else {
      dsp.setInt(inputs[letter], value);
    }
  }
  void formula(std::int32_t id) { dsp.setInt(gui2dsp, id); }
  void calculate(std::int16_t mode) { dsp.setEnum(calculatePin, mode); }

  // The sends since the last call, and forget them.
  std::vector<Sent> sends() {
    std::vector<Sent> out = dsp.transcript().sent();
    dsp.transcript().clear();
    return out;
  }

  // Expected sends: output `letter` (or Error) with a value at kClock + offset.
  Sent out(Letter letter, double value, std::int32_t offset = 0) const {
    return {outputs[letter], value, kClock + offset};
  }
  Sent errorSent(bool failed, std::int32_t offset = 0) const { return {error, failed ? 1.0 : 0.0, kClock + offset}; }

  std::uint32_t outputBits(Letter letter) const { return dsp.memberBits(outputs[letter]); }

  host::DspInstance dsp;
  std::array<std::int32_t, 3> inputs{};
  std::array<std::int32_t, 3> outputs{};
  std::int32_t error = 0;
  std::int32_t gui2dsp = 0;
  std::int32_t calculatePin = 0;
};

// One expected pin description, by description number.
struct PinRow {
  const char* name;
  PinDirection direction;
  PinDataType dataType;
  const char* defaultValue;  // null: none
  const char* listText;      // null: none
  std::uint32_t flags;
  std::int32_t dspIndex;  // -1: editor side only
};

// The descriptions the host reads match `expected` row by row, each names a
// member, and the module answers no description past the last.
inline void expectPinTable(host::DspInstance& dsp, const std::vector<PinRow>& expected) {
  const std::vector<host::PinDescription>& read = dsp.readDescriptions();
  ASSERT_EQ(read.size(), expected.size());
  for (std::size_t n = 0; n < expected.size(); ++n) {
    const PinRow& row = expected[n];
    const host::PinDescription& got = read[n];
    SCOPED_TRACE(testing::Message() << "description " << n << " (" << row.name << ")");
    EXPECT_EQ(got.name, row.name);
    EXPECT_EQ(got.direction(), row.direction);
    EXPECT_EQ(got.dataType(), row.dataType);
    EXPECT_EQ(got.properties.defaultValue == nullptr, row.defaultValue == nullptr);
    if (row.defaultValue != nullptr) {
      EXPECT_EQ(got.defaultValue, row.defaultValue);
    }
    EXPECT_EQ(got.properties.listText == nullptr, row.listText == nullptr);
    if (row.listText != nullptr) {
      EXPECT_EQ(got.listText, row.listText);
    }
    EXPECT_EQ(got.flags(), row.flags);
    EXPECT_EQ(got.dspIndex, row.dspIndex);
    EXPECT_NE(got.properties.variable, nullptr);
    EXPECT_EQ(got.properties.reserved, 0U);
  }
  for (const std::int32_t n : {static_cast<std::int32_t>(expected.size()), -1, 1000}) {
    PinProperties record{};
    EXPECT_EQ(dsp.dispatch(6, n, 0, reinterpret_cast<HostWord>(&record)), 0) << "description " << n;
  }
}

// The about text both modules share but for the title and the pin type.
inline std::string expectedAbout(const std::string& title, const std::string& pinType) {
  return title +
         "\nBy QYM Math, 07-Oct-06\n"
         "\n"
         "Website: https://qym-math.example\n"
         "\n"
         "Email: qym-math@example.org\n"
         "\n"
         "This module allows various math functions to be performed with " +
         pinType +
         " pins.\n"
         "\n"
         "Formula chooses the formula you wish to perform.\n"
         "Error outputs True when an error occurs (such as division by 0, or an overflow). No other\n"
         "     pins change when Error goes true.\n"
         "A, B, and C are the inputs/outputs for the formulas.\n"
         "Calculate, in the Properties panel, selects what pin changes when you input a change on\n"
         "     a pin. Capital letters represent input changes. The letter to the right of the '>'\n"
         "     represent the pin that will change as a result of the input change. Small letters to\n"
         "     the left of the '>' do not cause another pin to change.\n"
         "\n"
         "Parameter changes take effect immediately.";
}

inline constexpr const char* kFormulaListText =
    "a+b->c,a-b->c,b-a->c,a*b->c,a/b->c,b/a->c,a mod b->c,b mod a->c,a^b->c,b^a->c,a^1/b->c,"
    "b^1/a->c,min(a.b)->c,avg(a.b)->c,max(a.b)->c,eql(a.b)->c";
inline constexpr const char* kCalculateListText =
    "AB>c,AB>c & aC>b,AB>c & bC>a,AC>b,AC>b & aB>c,AC>b & Bc>a,BC>a,BC>a & Ab>c,BC>a & Ac>b";

}  // namespace qym::eventmath
