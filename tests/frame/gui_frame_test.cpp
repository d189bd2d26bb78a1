// The editor-side frame through the probe: opcodes, the shared and the
// per-call accessor, pin value and text access, and the carry of an
// AlsoOnDsp pin to the audio side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "host/gui_instance.h"
#include "tests/frame/probe_fixture.h"

namespace qym::probe {
namespace {

using host::GuiInstance;
using host::HostCall;
using testing::ElementsAre;

// Index 2 and -1 are nonzero yet must give false, so a dispatcher that only tested for nonzero
// would fail here.
TEST(GuiDispatcher, InitialiseFlagIsTrueExactlyForIndexOne) {
  GuiInstance gui(probeLibrary());
  for (const std::int32_t index : {1, 0, 2, -1}) gui.dispatch(0, index);
  EXPECT_THAT(reportedValues(gui.transcript(), GuiInitialised), ElementsAre(1, 0, 0, 0));
}

TEST(GuiDispatcher, EachOpcodeReachesItsHookWithItsArgumentsInOrder) {
  constexpr std::int32_t index = 11, value = 22, data = 33;
  // Opcodes 3, 4 and 5 hand the float over as its raw bits: 1.5F is 0x3FC00000, or 1069547520 as
  // an integer. A numeric conversion would give 1 and fail the comparison.
  const auto bits = static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(1.5F));
  struct Case {
    std::int32_t opcode;
    std::vector<std::int32_t> arguments;
  };
  // The lists follow the parameter order of the hooks, not the order dispatch takes. Opcode 12
  // also sends text and request reports, but under other tags, so its list holds the index alone.
  const std::vector<Case> cases{
      {2, {index, data}},
      {3, {data, bits, index, value}},
      {4, {data, bits, index, value}},
      {5, {data, bits, index, value}},
      {6, {value, index, data}},
      {8, {data}},
      {9, {data}},
      {11, {index}},
      {12, {index}},
  };
  for (const Case& c : cases) {
    GuiInstance gui(probeLibrary());
    EXPECT_EQ(gui.dispatch(c.opcode, index, value, data, 1.5F), 0) << "opcode " << c.opcode;
    EXPECT_THAT(reportedValues(gui.transcript(), GuiHook), ElementsAre(c.opcode));
    EXPECT_EQ(reportedValues(gui.transcript(), GuiHookArgument), c.arguments) << "opcode " << c.opcode;
  }
}

TEST(GuiDispatcher, OpcodesOutsideTheTableAnswerZeroAndCallNothing) {
  GuiInstance gui(probeLibrary());
  for (const std::int32_t opcode : {13, 14, 15, 99, -1, -2147483647 - 1}) {
    EXPECT_EQ(gui.dispatch(opcode, 1, 2, 3, 4.0F), 0) << "opcode " << opcode;
  }
  EXPECT_TRUE(gui.transcript().calls().empty());
}

TEST(GuiDispatcher, Opcode10AnswersExactlyZeroOrOne) {
  GuiInstance gui(probeLibrary());
  EXPECT_EQ(gui.dispatch(10), 0);
  // Pin 4 holds 7, so an answer of 1 shows that the hook's bool comes back and not the pin's
  // value.
  gui.setInt(4, 7);
  EXPECT_EQ(gui.dispatch(10), 1);
}

TEST(GuiDispatcher, CloseRunsCloseThenAnswersOne) {
  GuiInstance gui(probeLibrary());
  host::Transcript seen;
  // The calls are copied into a transcript the test owns while they happen, so the last check does
  // not depend on what the instance still holds once it is closed.
  gui.onHostCall = [&](const HostCall& call) { seen.add(call); };
  EXPECT_EQ(gui.dispatch(1), 1);
  EXPECT_FALSE(gui.alive());
  EXPECT_EQ(reports(seen, GuiClosed).size(), 1U);
}

TEST(GuiDispatcher, HostRequestsReturnTheHostsAnswersUnchanged) {
  GuiInstance gui(probeLibrary());
  gui.setText(6, "abc");
  gui.dispatch(12);
  EXPECT_THAT(reportedValues(gui.transcript(), GuiText), ElementsAre(3));
  EXPECT_THAT(reportedValues(gui.transcript(), GuiRequest), ElementsAre(18, 19, 1));
  gui.nullTextAnswer = true;
  gui.transcript().clear();
  gui.dispatch(12);
  EXPECT_THAT(reportedValues(gui.transcript(), GuiText), ElementsAre(0)) << "a null text reads as empty";
}

TEST(GuiPins, SharedAccessorIsOneRecordAndThePerCallOneIsNot) {
  GuiInstance gui(probeLibrary());
  gui.initialise(true);
  // Pin 5 has no branch in onPinChanged, so only the accessor and number reports arise. That hook
  // calls getPin(2) and getPin(0) before it reads the changed pin's number; if the changed pin
  // used the shared record, the report would say 0 instead of 5.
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
  // 0 and 4 are the ends of the allowed range and must stay unwritten; 5 goes to 4 and the
  // negative values go to 0. The result is reported either way, so the count of opcode 15 is what
  // shows a write.
  for (const Case c : {Case{2, 2, false}, Case{0, 0, false}, Case{4, 4, false}, Case{5, 4, true}, Case{-3, 0, true},
                       Case{-2147483647 - 1, 0, true}}) {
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
  // Reading wide text takes two calls: the first passes 0 and a null address, the second passes 4,
  // one more than the three units read.
  ASSERT_EQ(wideCalls.size(), 2U);
  EXPECT_EQ((std::array{wideCalls[0].value, static_cast<std::int32_t>(wideCalls[0].data != 0)}), (std::array{0, 0}));
  EXPECT_EQ(wideCalls[1].value, 4);
}

TEST(GuiPins, WideTextWithNoCapacityIsEmpty) {
  // Zero and a negative answer must both end the read after the first call, although the pin holds
  // text.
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
  // The probe answers 41 by writing 42 to the same pin, and it is this write that crosses to the
  // audio side, as a single update of DSP pin 0.
  gui.editInt(0, 41);
  EXPECT_EQ(dsp.getInt(0), 42);
  EXPECT_THAT(reportedValues(dsp.transcript(), PinUpdated), ElementsAre(0));
  gui.editFloat(1, 2.0F);  // pin 2 is editor-side only: nothing crosses
  EXPECT_EQ(reports(dsp.transcript(), PinUpdated).size(), 1U);
}

TEST(GuiPins, InstanceWithoutACallbackAnswersZeroInsteadOfCrashing) {
  GuiInstance gui(probeLibrary(), {.nullCallback = true});
  gui.initialise(false);
  // These are the pins with a branch of their own in onPinChanged, so integer, float, clamp and
  // text access all run without a callback.
  for (const std::int32_t pin : {0, 1, 3, 6}) gui.notifyChanged(pin);
  EXPECT_TRUE(gui.transcript().calls().empty());
}

}  // namespace
}  // namespace qym::probe
