// The editor-side frame through the probe: opcodes, the shared and the
// per-call accessor, pin value and text access, and the carry of an
// AlsoOnDsp pin to the audio side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/gui_instance.h"
#include "tests/frame/probe_fixture.h"

namespace qym::probe {
namespace {

using host::GuiInstance;
using host::HostCall;
using testing::ElementsAre;

TEST(GuiDispatcher, InitialiseFlagIsTrueExactlyForIndexOne) {
  GuiInstance gui(probeLibrary());
  for (const std::int32_t index : {1, 0, 2, -1}) gui.dispatch(0, index);
  EXPECT_THAT(reportedValues(gui.transcript(), GuiInitialised), ElementsAre(1, 0, 0, 0));
}

TEST(GuiDispatcher, OpcodesAnswerTheirTableValues) {
  GuiInstance gui(probeLibrary());
  gui.initialise(true);
  gui.transcript().clear();
  EXPECT_EQ(gui.dispatch(10), 1) << "opcode 10 answers exactly 1 for true";
  for (const std::int32_t opcode : {2, 3, 4, 5, 6, 8, 9, 11, 12, 13, 14, 99, -1}) {
    EXPECT_EQ(gui.dispatch(opcode, 1, 2, 3, 4.0F), 0) << "opcode " << opcode;
  }
  EXPECT_TRUE(gui.transcript().calls().empty());
  EXPECT_EQ(gui.dispatch(1), 1);
}

TEST(GuiPins, SharedAccessorIsOneRecordAndThePerCallOneIsNot) {
  GuiInstance gui(probeLibrary());
  gui.initialise(true);
  gui.notifyChanged(5);
  EXPECT_THAT(reportedValues(gui.transcript(), GuiSharedAccessor), ElementsAre(1));
  EXPECT_THAT(reportedValues(gui.transcript(), GuiChanged), ElementsAre(5))
      << "getPin inside onPinChanged must not change the changed pin's accessor";
}

TEST(GuiPins, FloatAndIntWritesCarryTheOtherArgumentAsZero) {
  GuiInstance gui(probeLibrary());
  gui.initialise(true);
  gui.editFloat(1, 0.75F);
  const auto writes = gui.transcript().withOpcode(15);
  ASSERT_EQ(writes.size(), 1U);
  EXPECT_EQ(writes[0].index, 2);
  EXPECT_EQ(writes[0].value, 0);
  EXPECT_EQ(writes[0].fvalue, 1.5F);
  EXPECT_EQ(gui.getFloat(2), 1.5F);

  gui.transcript().clear();
  gui.editInt(3, 9);  // clamped to 4 and written back
  const auto clamp = gui.transcript().withOpcode(15);
  ASSERT_EQ(clamp.size(), 1U);
  EXPECT_EQ(clamp[0].value, 4);
  EXPECT_EQ(clamp[0].fvalue, 0.0F);
  EXPECT_THAT(reportedValues(gui.transcript(), GuiClamped), ElementsAre(4));
}

TEST(GuiPins, ClampListValueWritesBackOnlyOutOfRangeValues) {
  struct Case {
    std::int32_t held, expected;
    bool written;
  };
  for (const Case c : {Case{2, 2, false}, Case{0, 0, false}, Case{4, 4, false}, Case{5, 4, true},
                       Case{-3, 0, true}, Case{-2147483647 - 1, 0, true}}) {
    GuiInstance gui(probeLibrary());
    gui.initialise(true);
    gui.editInt(3, c.held);
    EXPECT_THAT(reportedValues(gui.transcript(), GuiClamped), ElementsAre(c.expected)) << c.held;
    EXPECT_EQ(gui.transcript().count(15), c.written ? 1U : 0U) << c.held;
    EXPECT_EQ(gui.getInt(3), c.expected) << c.held;
  }
}

TEST(GuiPins, TextAccess) {
  GuiInstance gui(probeLibrary());
  gui.initialise(true);
  gui.setText(6, "volts");
  gui.setWideText(6, u"\u00e9t\u00e9");
  gui.notifyChanged(6);
  EXPECT_EQ(gui.text(6), "volts!");
  const auto textWrites = gui.transcript().withOpcode(6);
  ASSERT_EQ(textWrites.size(), 2U);
  EXPECT_NE(textWrites[1].data, 0) << "an empty text goes as an address, never null";
  EXPECT_EQ(gui.text(7), "");
  const auto wide = reports(gui.transcript(), GuiWideText);
  ASSERT_EQ(wide.size(), 1U);
  EXPECT_EQ(wide[0].value, 3);
  EXPECT_EQ(wide[0].data, 0xE9);
  const auto wideCalls = gui.transcript().withOpcode(17);
  ASSERT_EQ(wideCalls.size(), 2U);
  EXPECT_EQ((std::array{wideCalls[0].value, static_cast<std::int32_t>(wideCalls[0].data != 0)}), (std::array{0, 0}));
  EXPECT_EQ(wideCalls[1].value, 4);
}

TEST(GuiPins, WideTextWithNoCapacityIsEmpty) {
  for (const std::int32_t answer : {0, -5}) {
    GuiInstance gui(probeLibrary());
    gui.initialise(true);
    gui.setWideText(6, u"ignored");
    gui.setWideCapacityAnswer(6, answer);
    gui.notifyChanged(6);
    const auto wide = reports(gui.transcript(), GuiWideText);
    ASSERT_EQ(wide.size(), 1U);
    EXPECT_EQ(wide[0].value, 0);
    EXPECT_EQ(gui.transcript().count(17), 1U) << "no second call without capacity";
  }
}

TEST(GuiPins, AlsoOnDspWritesReachTheAudioSideAsPinUpdates) {
  host::DspInstance dsp(probeLibrary());
  dsp.open();
  GuiInstance gui(probeLibrary());
  gui.connect(dsp);
  gui.initialise(true);
  gui.editInt(0, 41);
  EXPECT_EQ(dsp.getInt(0), 42);
  EXPECT_THAT(reportedValues(dsp.transcript(), PinUpdated), ElementsAre(0));
  gui.editFloat(1, 2.0F);  // pin 2 is editor-side only: nothing crosses
  EXPECT_EQ(reports(dsp.transcript(), PinUpdated).size(), 1U);
}

TEST(GuiPins, InstanceWithoutACallbackAnswersZeroInsteadOfCrashing) {
  GuiInstance gui(probeLibrary(), {.nullCallback = true});
  gui.initialise(false);
  for (const std::int32_t pin : {0, 1, 3, 6}) gui.notifyChanged(pin);
  EXPECT_TRUE(gui.transcript().calls().empty());
}

}  // namespace
}  // namespace qym::probe
