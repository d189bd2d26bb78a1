// Drives one GUI instance of an editor-side math module (GuiFloat, GuiInt)
// through our host, as the host's editor does: set pin values, initialise,
// report changes, and read back the exact sequence of pin writes.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/dsp_instance.h"
#include "host/gui_instance.h"
#include "host/module_library.h"

namespace qym::test {

using host::GuiInstance;
using host::GuiOptions;
using host::Written;
using Writes = std::vector<Written>;

// GUI-side pin numbers of both modules, written out here rather than taken
// from the module's headers.
inline constexpr std::int32_t kCalculate = 0;
inline constexpr std::int32_t kFormula = 1;
inline constexpr std::int32_t kInA = 2, kInB = 3, kInC = 4;
inline constexpr std::int32_t kOutA = 5, kOutB = 6, kOutC = 7;
inline constexpr std::int32_t kErrorIn = 8, kErrorOut = 9;

// Formula ids in the order of the Formula list.
inline constexpr std::int32_t kAPlusB = 0, kAMinusB = 1, kATimesB = 3, kAOverB = 4, kAPowB = 8;

// A host-held value before the module starts.
struct PinValue {
  std::int32_t pin;
  double value;
};

class EditorFixture : public testing::Test {
 protected:
  explicit EditorFixture(const char* module) : module_(module) {}

  void SetUp() override {
    std::string error;
    library_ = host::ModuleLibrary::load(host::modulePath(module_), &error);
    ASSERT_NE(library_, nullptr) << error;
  }

  const host::ModuleLibrary& library() const { return *library_; }

  // A new GUI instance with `pins` set silently, then initialise(flag); the
  // transcript holds only the initialise.
  GuiInstance& start(std::initializer_list<PinValue> pins, bool flag = true, GuiOptions options = {}) {
    gui_ = std::make_unique<GuiInstance>(*library_, options);
    for (const PinValue& p : pins) set(p.pin, p.value);
    gui_->initialise(flag);
    return *gui_;
  }

  GuiInstance& gui() { return *gui_; }

  // The writes of initialise, or of everything since the last edit.
  Writes writes() const { return gui_->transcript().written(); }

  // The host changes `pin` and reports it; the module's writes in answer.
  Writes edit(std::int32_t pin, double value) {
    set(pin, value);
    return notice(pin);
  }

  // A change report for `pin` with no new value.
  Writes notice(std::int32_t pin) {
    gui_->transcript().clear();
    gui_->notifyChanged(pin);
    return writes();
  }

  // Sets a host-held value by the pin's data type.
  void set(std::int32_t pin, double value) {
    if (gui_->descriptions().at(static_cast<std::size_t>(pin)).dataType() == PinDataType::Float) {
      gui_->setFloat(pin, static_cast<float>(value));
    } else {
      gui_->setInt(pin, static_cast<std::int32_t>(value));
    }
  }

  // Error written to both pins, then `value` to the input and output pin of
  // `letter` (0 A, 1 B, 2 C): what every solve writes.
  static Writes solved(int letter, double value, bool failed = false) {
    const double error = failed ? 1.0 : 0.0;
    return {{kErrorIn, error}, {kErrorOut, error}, {kInA + letter, value}, {kOutA + letter, value}};
  }

  static Writes join(Writes first, const Writes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  }

 private:
  const char* module_;
  std::unique_ptr<host::ModuleLibrary> library_;
  std::unique_ptr<GuiInstance> gui_;
};

// One row of a pin table as the host reads it.
struct ExpectedPin {
  const char* name;
  PinDirection direction;
  PinDataType dataType;
  const char* listText;  // empty: none
  std::uint32_t flags;
};

inline void expectPinTable(const host::ModuleLibrary& library, const std::vector<ExpectedPin>& expected) {
  host::DspInstance dsp(library);
  const auto& descriptions = dsp.readDescriptions();
  ASSERT_EQ(descriptions.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("pin " + std::to_string(i));
    const host::PinDescription& d = descriptions[i];
    EXPECT_EQ(d.name, expected[i].name);
    EXPECT_EQ(d.direction(), expected[i].direction);
    EXPECT_EQ(d.dataType(), expected[i].dataType);
    EXPECT_EQ(d.defaultValue, "0");
    EXPECT_EQ(d.listText, expected[i].listText);
    EXPECT_EQ(d.properties.listText == nullptr, std::string(expected[i].listText).empty());
    EXPECT_EQ(d.flags(), expected[i].flags);
    EXPECT_EQ(d.properties.variable, nullptr);
    EXPECT_EQ(d.dspIndex, -1);  // no DspPin for any of them
  }
}

// The audio side describes no working pin, installs the sleep entry when
// opened, and asks to sleep whenever the host runs it.
inline void expectDspSleeps(const host::ModuleLibrary& library) {
  host::DspInstance dsp(library);
  dsp.open();
  EXPECT_EQ(dsp.pinCount(), 0);
  EXPECT_EQ(dsp.transcript().count(22), 1U);  // the process entry changed
  dsp.transcript().clear();
  dsp.process(0, 64);
  ASSERT_EQ(dsp.transcript().calls().size(), 1U);
  EXPECT_EQ(dsp.transcript().calls()[0].opcode, 10);
  dsp.transcript().clear();
  dsp.update(0, 1);  // no pin to update: nothing happens
  EXPECT_TRUE(dsp.transcript().calls().empty());
}

// The text the descriptor's `about` must hold for `kind` ("GuiFloat").
inline std::string expectedAbout(const std::string& kind) {
  return "QYM Math " + kind +
         ", v1.0.0\n"
         "By QYM Math, 06-Oct-06\n"
         "\n"
         "Website: https://qym-math.example\n"
         "\n"
         "Email: qym-math@example.org\n"
         "\n"
         "This module allows various math functions to be performed with " +
         kind +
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

inline void expectDescriptor(const host::ModuleLibrary& library, const std::string& kind) {
  ModuleProperties properties{};
  ASSERT_EQ(library.getModuleProperties()(0, &properties), 1);
  EXPECT_STREQ(properties.name, ("QYM Math " + kind).c_str());
  EXPECT_EQ(properties.id, properties.name);
  EXPECT_EQ(std::string(properties.about), expectedAbout(kind));
  EXPECT_EQ(properties.interfaceVersion, 2230);
}

}  // namespace qym::test
