// The audio-side frame through the probe: dispatcher opcodes, pin creation
// and numbering, events, the process slot and the host calls it makes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "frame/dsp_record.h"
#include "host/dsp_instance.h"
#include "tests/frame/probe_fixture.h"

namespace qym::probe {
namespace {

using host::DspInstance;
using host::DspOptions;
using host::HostCall;
using testing::ElementsAre;

// DSP indices of the probe's audio-side pins after "GUI 2 DSP" at 0 (descriptions 1 and 2 are
// editor-side only).
constexpr std::int32_t kEnum = 1, kBool = 2, kVoltage = 3, kFloat = 4, kBoundVoltage = 5, kRepeat = 6;
constexpr std::int32_t kDspPins = 7;

void command(DspInstance& dsp, ProbeCommand what, std::int32_t index = 0) { dsp.dispatch(12, index, what); }

TEST(DspDispatcher, OpcodesOutsideTheTableAnswerZeroAndCallNothing) {
  DspInstance dsp(probeLibrary());
  dsp.open();
  dsp.transcript().clear();
  for (const std::int32_t opcode : {4, 5, 7, 9, 10, 11, 14, 15, 22, 100, -1, -2147483647 - 1}) {
    EXPECT_EQ(dsp.dispatch(opcode, 1, 2, 3, 4.0F), 0) << "opcode " << opcode;
  }
  EXPECT_TRUE(dsp.transcript().calls().empty());
}

TEST(DspDispatcher, PinPropertiesAnswerOneOrZero) {
  DspInstance dsp(probeLibrary());
  PinProperties record{};
  EXPECT_EQ(dsp.dispatch(6, 3, 0, reinterpret_cast<HostWord>(&record)), 1);
  EXPECT_STREQ(record.name, "Enum");
  EXPECT_STREQ(record.listText, "zero,one,two,three,four");
  for (const std::int32_t past : {9, 10, -1}) {
    EXPECT_EQ(dsp.dispatch(6, past, 0, reinterpret_cast<HostWord>(&record)), 0) << past;
  }
  EXPECT_EQ(dsp.dispatch(6, 0, 0, 0), 0) << "a null record answers 0";
}

TEST(DspDispatcher, HostsRecordIsPassedOnUncleared) {
  DspInstance dsp(probeLibrary());
  PinProperties record{};
  record.reserved = 0x12345678;
  record.defaultValue = "host's";
  ASSERT_EQ(dsp.dispatch(6, 0, 0, reinterpret_cast<HostWord>(&record)), 1);  // "GUI 2 DSP": no default
  EXPECT_EQ(record.reserved, 0x12345678U);
  EXPECT_STREQ(record.defaultValue, "host's");
}

TEST(DspDispatcher, SampleRateAndBlockSizeDefaultsAndSetters) {
  DspInstance dsp(probeLibrary());
  dsp.dispatch(8);
  dsp.dispatch(2, 0, 96000, 0, 48000.0F);  // the rate comes from fvalue
  dsp.dispatch(3, 0, 256, 0, 512.0F);      // the size comes from value
  dsp.dispatch(8);
  const auto settings = reports(dsp.transcript(), HostOp8);
  ASSERT_EQ(settings.size(), 2U);
  EXPECT_EQ(settings[0].fvalue, 44100.0F);
  EXPECT_EQ(settings[0].value, 1024);
  EXPECT_EQ(settings[1].fvalue, 48000.0F);
  EXPECT_EQ(settings[1].value, 256);
}

TEST(DspDispatcher, Opcode8CallsTheValueHookOnlyForPositiveIndex) {
  DspInstance dsp(probeLibrary());
  for (const std::int32_t index : {0, -4, 3}) dsp.dispatch(8, index);
  EXPECT_EQ(reports(dsp.transcript(), HostOp8).size(), 3U);
  EXPECT_THAT(reportedValues(dsp.transcript(), HostOp8Value), ElementsAre(3));
}

// The record as opcode 13 answered it for `dsp`, word by word.
void expectDescribes(const ProcessFunctionInfo* info, const DspInstance& dsp) {
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->word0, 1);
  EXPECT_EQ(info->word1, 16);
  EXPECT_EQ(info->word3, 0);
  ASSERT_NE(info->slot, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(info->slot->entry), reinterpret_cast<void*>(dsp.record()->process));
}

const ProcessFunctionInfo* processInfo(DspInstance& dsp) {
  return reinterpret_cast<const ProcessFunctionInfo*>(dsp.dispatch(13));
}

// Each instance answers with a record of its own, which goes on describing
// it whatever other instances are asked, and a request puts back what a
// host overwrote.
TEST(DspDispatcher, Opcode13AnswersEachInstancesOwnRecord) {
  DspInstance x(probeLibrary());
  DspInstance y(probeLibrary());
  const ProcessFunctionInfo* fromX = processInfo(x);
  expectDescribes(fromX, x);
  const ProcessFunctionInfo* fromY = processInfo(y);
  expectDescribes(fromY, y);
  EXPECT_NE(fromY, fromX);
  EXPECT_NE(fromY->slot, fromX->slot);
  expectDescribes(fromX, x);
  // Installing in Y shows in the slot Y's record names.
  y.open();
  command(y, InstallSleep);
  expectDescribes(fromY, y);
  expectDescribes(fromX, x);

  auto* scribbled = const_cast<ProcessFunctionInfo*>(fromX);
  *scribbled = {7, 7, nullptr, 7};
  EXPECT_EQ(processInfo(x), fromX);
  expectDescribes(fromX, x);
}

// A host that opens an instance on a worker thread and asks opcode 13 there
// reads the answer after the worker has ended; two workers asking at once
// for their own instances each read their own instance's record.
TEST(DspDispatcher, Opcode13RecordOutlivesTheThreadThatAsked) {
  std::unique_ptr<DspInstance> dsp;
  const ProcessFunctionInfo* info = nullptr;
  std::thread worker([&] {
    dsp = std::make_unique<DspInstance>(probeLibrary());
    dsp->open();
    info = processInfo(*dsp);
  });
  worker.join();
  expectDescribes(info, *dsp);
  // A later worker, which may run on the first one's stack and thread
  // storage, asks for another instance: the first answer is unchanged.
  std::unique_ptr<DspInstance> other;
  std::thread later([&] {
    other = std::make_unique<DspInstance>(probeLibrary());
    other->open();
    command(*other, InstallSleep);
    expectDescribes(processInfo(*other), *other);
  });
  later.join();
  expectDescribes(info, *dsp);

  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::array<std::unique_ptr<DspInstance>, kThreads> instances;
  for (auto& instance : instances) instance = std::make_unique<DspInstance>(probeLibrary());
  std::array<int, kThreads> foreign{};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      DspInstance& own = *instances[static_cast<std::size_t>(t)];
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        const ProcessFunctionInfo* answer = processInfo(own);
        if (answer->slot == nullptr ||
            reinterpret_cast<void*>(answer->slot->entry) != reinterpret_cast<void*>(own.record()->process)) {
          ++foreign[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(foreign[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

TEST(DspDispatcher, CloseRunsCloseThenAnswersOne) {
  DspInstance dsp(probeLibrary());
  host::Transcript seen;
  dsp.onHostCall = [&](const HostCall& call) { seen.add(call); };
  EXPECT_EQ(dsp.dispatch(1), 1);
  EXPECT_FALSE(dsp.alive());
  EXPECT_EQ(reports(seen, DspClosed).size(), 1U);
}

TEST(DspOpen, CreatesPinsForAudioSideDescriptionsWithTheirStorage) {
  DspInstance dsp(probeLibrary());
  dsp.open();
  EXPECT_EQ(dsp.pinCount(), kDspPins);
  EXPECT_EQ(dsp.descriptionOf(kEnum)->number, 3) << "editor-side descriptions shift DSP indices down";
  EXPECT_EQ(dsp.transcript().count(7), 1U) << "only the unbound Voltage pin asks for its buffer";
  EXPECT_EQ(dsp.transcript().withOpcode(7)[0].index, kVoltage);
  dsp.transcript().clear();
  command(dsp, ReportPins);
  const auto pins = reports(dsp.transcript(), PinState);
  ASSERT_EQ(pins.size(), static_cast<std::size_t>(kDspPins));
  for (const HostCall& pin : pins) EXPECT_EQ(pin.data, 0) << "pin " << pin.value << " starts Static";
  EXPECT_EQ(pins[kEnum].fvalue, 0.0F);
  EXPECT_EQ(pins[kBool].fvalue, 0.0F);
  EXPECT_EQ(pins[kVoltage].fvalue, 1.0F) << "the host's buffer address is the pin's value";
  EXPECT_EQ(pins[kBoundVoltage].fvalue, 1.0F) << "the host bound the member to its buffer";
}

TEST(DspOpen, AsksDescriptionsInOrderUpToTheHostsCountThenTheLastOneAgain) {
  // The probe has nine descriptions (1 and 2 editor-side only) for seven
  // DSP pins; the question after the last one is answered false.
  struct Case {
    std::int32_t hostCount;
    std::vector<std::int32_t> asked;
  };
  const std::vector<Case> cases{
      // No pins: the first question is asked and the one before it, -1.
      {0, {0, -1}},
      // Descriptions 3 and 4 fill the count; 5 is asked and not used, 6 never.
      {3, {0, 1, 2, 3, 4, 5, 4}},
      // The module answers false for 9; the last description is asked again.
      {kDspPins, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 8}},
      {kDspPins + 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 8}},
  };
  for (const Case& c : cases) {
    DspInstance dsp(probeLibrary(), {.pinCount = c.hostCount});
    dsp.readDescriptions();
    dsp.transcript().clear();
    dsp.dispatch(0);
    EXPECT_EQ(reportedValues(dsp.transcript(), Described), c.asked) << "host count " << c.hostCount;
  }
}

TEST(DspOpen, AutoRepeatCopiesUseTheirOwnStorage) {
  DspInstance dsp(probeLibrary(), {.pinCount = kDspPins + 2});
  dsp.open();
  dsp.writeMember(kRepeat, std::bit_cast<std::uint32_t>(5.5F));
  command(dsp, ReportPins);
  const auto pins = reports(dsp.transcript(), PinState);
  ASSERT_EQ(pins.size(), static_cast<std::size_t>(kDspPins + 2));
  EXPECT_EQ(pins[kRepeat].fvalue, 5.5F);
  EXPECT_EQ(pins[kDspPins].fvalue, 0.0F) << "a copy does not share the last description's member";
  EXPECT_EQ(pins[kDspPins + 1].fvalue, 0.0F);
  // A copy is a working pin.
  dsp.update(kDspPins + 1, 1);
  EXPECT_THAT(reportedValues(dsp.transcript(), PinUpdated), ElementsAre(kDspPins + 1));
}

TEST(DspOpen, PinsPastTheDescriptionsWithoutAnAudioSideAutoRepeatAreInert) {
  struct Case {
    ProbeCommand lastDescription;
    std::vector<std::int32_t> inert;
  };
  // Without AutoRepeat; or with it on a description that is editor-side
  // only (which then makes no DSP pin of its own either).
  for (const Case& c :
       {Case{DropAutoRepeat, {kDspPins, kDspPins + 1}}, Case{LastIsGuiSideRepeat, {kRepeat, kDspPins, kDspPins + 1}}}) {
    DspInstance dsp(probeLibrary(), {.pinCount = kDspPins + 2});
    dsp.readDescriptions();
    command(dsp, c.lastDescription);
    dsp.open();
    command(dsp, ReportPins);
    EXPECT_EQ(reportedValues(dsp.transcript(), PinNull), c.inert);
    for (const std::int32_t pin : c.inert) dsp.update(pin, 1);
    EXPECT_TRUE(reports(dsp.transcript(), PinUpdated).empty());
  }
}

TEST(DspOpen, APinArrayThatCannotBeMadeLeavesAWorkingInstanceWithoutPins) {
  DspInstance dsp(probeLibrary(), {.pinCount = 0x7FFFFFFF});
  dsp.open();
  dsp.update(0, 1);
  command(dsp, ReportPins);
  EXPECT_TRUE(reports(dsp.transcript(), PinUpdated).empty());
  EXPECT_TRUE(reports(dsp.transcript(), PinState).empty());
  dsp.dispatch(8);
  EXPECT_EQ(reports(dsp.transcript(), HostOp8).size(), 1U);
}

TEST(DspDispatcher, AnExceptionInAHookDoesNotLeaveTheEntry) {
  DspInstance dsp(probeLibrary());
  dsp.open();
  EXPECT_EQ(dsp.dispatch(12, 0, Throw), 0);
  dsp.dispatch(8);
  EXPECT_EQ(reports(dsp.transcript(), HostOp8).size(), 1U) << "the instance goes on working";
}

// A module file carries its own C++ runtime, whose exception machinery (the
// unwinder's tables, the emergency pool, each thread's exception state) has
// locks and per-thread data of its own: exceptions thrown on several threads
// at once, on threads that start and end, are each caught at the entry.
TEST(DspDispatcher, ExceptionsOnManyThreadsAtOnceAreEachCaught) {
  constexpr int kThreads = 8, kRounds = 5, kThrows = 200;
  std::vector<std::unique_ptr<DspInstance>> instances;
  for (int t = 0; t < kThreads; ++t) {
    instances.push_back(std::make_unique<DspInstance>(probeLibrary()));
    instances.back()->open();
  }
  std::atomic<int> answeredZero{0};
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> threads;
    for (const auto& instance : instances) {
      threads.emplace_back([&answeredZero, &dsp = *instance] {
        for (int k = 0; k < kThrows; ++k) {
          if (dsp.dispatch(12, 0, Throw) == 0) ++answeredZero;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(answeredZero.load(), kThreads * kRounds * kThrows);
  for (const auto& instance : instances) {
    instance->dispatch(8);
    EXPECT_EQ(reports(instance->transcript(), HostOp8).size(), 1U) << "each instance goes on working";
  }
}

TEST(DspOpen, WithoutACallbackThereAreNoPinsAndNothingBreaks) {
  DspInstance dsp(probeLibrary(), {.nullCallback = true});
  dsp.open();
  dsp.update(0, 1);
  dsp.process(0, 16);
  command(dsp, InstallSleep);
  dsp.process(0, 16);  // sleepProcess with no host to ask
  command(dsp, ScheduleDeferred, 5);
  EXPECT_TRUE(dsp.transcript().calls().empty());
}

TEST(DspEvents, PinUpdateStatusDuringAndAfter) {
  DspInstance dsp(probeLibrary());
  dsp.open();
  dsp.update(kFloat, 1);  // ChangedOnce
  dsp.update(kBool, 2);   // Streaming
  dsp.update(kEnum, 0);   // Static
  command(dsp, ReportPins);
  const auto updates = reports(dsp.transcript(), PinUpdated);
  ASSERT_EQ(updates.size(), 3U);
  EXPECT_EQ(updates[0].data, 1) << "ChangedOnce while the module looks";
  EXPECT_EQ(updates[1].data, 2);
  EXPECT_EQ(updates[2].data, 0);
  const auto pins = reports(dsp.transcript(), PinState);
  EXPECT_EQ(pins[kFloat].data, 0) << "ChangedOnce falls back to Static";
  EXPECT_EQ(pins[kBool].data, 2) << "Streaming stays";
}

TEST(DspEvents, PinUpdatePastTheHostsCountIsIgnored) {
  DspInstance dsp(probeLibrary());
  dsp.open();
  for (const std::int32_t index : {kDspPins, 100, -1}) dsp.update(index, 1);
  EXPECT_TRUE(reports(dsp.transcript(), PinUpdated).empty());
}

TEST(DspEvents, DataEventPassesOnlyTheLow16BitsOfParam2) {
  DspInstance dsp(probeLibrary());
  dsp.open();
  dsp.sendEvent({1234, 2, -7, static_cast<std::int32_t>(0x7FFF8001), 0, 0});
  const auto events = reports(dsp.transcript(), DataEvent);
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].value, -7);
  EXPECT_EQ(events[0].data, static_cast<std::int16_t>(0x8001));
  EXPECT_EQ(events[0].fvalue, 1234.0F);
}

TEST(DspEvents, UnknownEventTypesAreIgnored) {
  DspInstance dsp(probeLibrary());
  dsp.open();
  dsp.transcript().clear();
  for (const std::int32_t type : {1, 3, 20, 22, -1}) dsp.sendEvent({0, type, 1, 2, 0, 0});
  EXPECT_TRUE(dsp.transcript().calls().empty());
}

TEST(DspEvents, DeferredCallRunsOnlyWhatThisInstanceQueuedOncePerQueueing) {
  DspInstance dsp(probeLibrary());
  DspInstance other(probeLibrary());
  dsp.open();
  other.open();
  command(dsp, ScheduleDeferred, 480);
  const auto queued = dsp.transcript().withOpcode(19);
  ASSERT_EQ(queued.size(), 1U);
  ASSERT_TRUE(queued[0].event.has_value());
  const HostEvent event = *queued[0].event;
  EXPECT_EQ(event.time, 480);
  EXPECT_EQ(event.type, 21);
  EXPECT_EQ(event.param1, 0);
  EXPECT_EQ(event.param2, 0);
  EXPECT_NE(event.param3, 0U);
  EXPECT_EQ(event.link, 0U);

  // The other instance never queued it; an arbitrary address is never called.
  other.sendEvent(event);
  dsp.sendEvent({0, 21, 0, 0, 0x1234, 0});
  EXPECT_TRUE(reports(dsp.transcript(), DeferredRan).empty());
  EXPECT_TRUE(reports(other.transcript(), DeferredRan).empty());

  dsp.deliverQueuedEvents();
  dsp.sendEvent(event);  // a second delivery of one queueing
  EXPECT_EQ(reports(dsp.transcript(), DeferredRan).size(), 1U);
}

TEST(DspEvents, SendEventQueuesTheBuiltEvent) {
  DspInstance dsp(probeLibrary());
  dsp.open();
  command(dsp, SendEvent, 99);
  const auto queued = dsp.transcript().withOpcode(19);
  ASSERT_EQ(queued.size(), 1U);
  const HostEvent& event = *queued[0].event;
  EXPECT_EQ(event.time, 99);
  EXPECT_EQ(event.type, 2);
  EXPECT_EQ(event.param1, 11);
  EXPECT_EQ(event.param2, 22);
  EXPECT_EQ(event.param3, 33U);
  EXPECT_EQ(event.link, 0U);
}

TEST(DspProcess, InstallingTellsTheHostOnlyOnChange) {
  DspInstance dsp(probeLibrary());
  dsp.open();
  const auto before = reinterpret_cast<void*>(dsp.record()->process);
  dsp.transcript().clear();
  dsp.process(0, 64);  // the empty process entry does nothing
  EXPECT_TRUE(dsp.transcript().calls().empty());

  command(dsp, InstallSleep);
  EXPECT_EQ(dsp.transcript().count(22), 1U);
  EXPECT_NE(reinterpret_cast<void*>(dsp.record()->process), before);
  command(dsp, InstallSleepAgain);
  EXPECT_EQ(dsp.transcript().count(22), 1U) << "the same slot again tells nothing";
  // When the host hears of the change, the record and opcode 13 show it.
  const auto* info = reinterpret_cast<const ProcessFunctionInfo*>(dsp.dispatch(13));
  bool seenAtChange = false;
  dsp.onHostCall = [&](const HostCall& call) {
    if (call.opcode != 22) return;
    seenAtChange = true;
    EXPECT_EQ(reinterpret_cast<void*>(dsp.record()->process), reinterpret_cast<void*>(info->slot->entry));
    EXPECT_EQ(info->slot->companion, (std::array<std::uint32_t, 3>{1, 2, 3}));
  };
  command(dsp, InstallCompanions);
  EXPECT_TRUE(seenAtChange);
  EXPECT_EQ(dsp.transcript().count(22), 2U) << "other companion words are a change";
  dsp.onHostCall = nullptr;

  dsp.process(0, 64);
  EXPECT_EQ(dsp.transcript().count(10), 1U) << "sleepProcess asks to sleep";
}

TEST(DspPins, TransmitQueryAndValueAtClockCallTheHostWithThePinsIndex) {
  DspInstance dsp(probeLibrary());
  dsp.setBlockSize(1024);
  dsp.open();
  dsp.transcript().clear();
  command(dsp, TransmitOnFloat);
  const auto& calls = dsp.transcript().calls();
  ASSERT_GE(calls.size(), 4U);
  EXPECT_EQ((std::array{calls[0].opcode, calls[0].index, calls[0].value, static_cast<std::int32_t>(calls[0].data)}),
            (std::array{0, kFloat, 1, 77}));
  EXPECT_EQ((std::array{calls[1].opcode, calls[1].index, calls[1].value, static_cast<std::int32_t>(calls[1].data)}),
            (std::array{4, kFloat, 6, 5}));
  EXPECT_EQ((std::array{calls[2].opcode, calls[2].index}), (std::array{1, kFloat}));
  dsp.queryAnswer = 9;
  command(dsp, TransmitOnFloat);
  EXPECT_THAT(reportedValues(dsp.transcript(), QueryAnswer), ElementsAre(0, 1));

  dsp.setBufferClock(1000);
  dsp.setClock(1003);
  dsp.buffer(kVoltage)[3] = 0.625F;
  command(dsp, ReadSampleAtClock);
  const auto samples = reports(dsp.transcript(), SampleAtClock);
  ASSERT_EQ(samples.size(), 1U);
  EXPECT_EQ(samples[0].fvalue, 0.625F);

  // Through a member the host bound, and across a wrap of the 32-bit clock.
  dsp.setBufferClock(2147483647);
  dsp.setClock(-2147483647 - 1 + 1);
  dsp.buffer(kBoundVoltage)[2] = -0.25F;
  command(dsp, ReadBoundSampleAtClock);
  const auto bound = reports(dsp.transcript(), SampleAtBoundClock);
  ASSERT_EQ(bound.size(), 1U);
  EXPECT_EQ(bound[0].fvalue, -0.25F);
}

// Once the host has set the block size, a clock whose offset into the
// buffer lies outside the block reads nothing and answers 0. Before that the
// host has promised no more than the sample at the buffer's own clock (its
// buffer here is larger, so that a stray read would show as a value).
TEST(DspPins, ValueAtClockOutsideTheBlockReadsNothing) {
  struct Row {
    std::int32_t offset;  // clock - buffer clock
    bool blockSizeSet;
    float expected;
  };
  const Row rows[] = {
      {0, true, 1.0F},
      {15, true, 16.0F},
      {16, true, 0.0F},
      {-1, true, 0.0F},
      {-2147483647 - 1, true, 0.0F},
      {2147483647, true, 0.0F},
      {0, false, 1.0F},
      {1, false, 0.0F},
      {64, false, 0.0F},
      {100, false, 0.0F},
      {-1, false, 0.0F},
      {255, false, 0.0F},
      {4096, false, 0.0F},
      {1 << 20, false, 0.0F},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "offset " << row.offset << (row.blockSizeSet ? ", block 16" : ""));
    DspInstance dsp(probeLibrary(), {.bufferSize = 256});
    if (row.blockSizeSet) dsp.setBlockSize(16);
    dsp.open();
    for (std::size_t i = 0; i < dsp.buffer(kVoltage).size(); ++i) dsp.buffer(kVoltage)[i] = static_cast<float>(i + 1);
    dsp.setBufferClock(5000);
    dsp.setClock(static_cast<std::int32_t>(5000U + static_cast<std::uint32_t>(row.offset)));
    dsp.transcript().clear();
    command(dsp, ReadSampleAtClock);
    const auto samples = reports(dsp.transcript(), SampleAtClock);
    ASSERT_EQ(samples.size(), 1U);
    EXPECT_EQ(samples[0].fvalue, row.expected);
  }
}

// An open that the host sends from inside one of the instance's own host
// calls would rebuild the pin array under the call that is using it: it is
// ignored, and the pins stay as they were. Outside a host call it opens.
TEST(DspDispatcher, OpenInsideAHostCallIsIgnored) {
  DspInstance dsp(probeLibrary());
  dsp.open();
  dsp.transcript().clear();
  int nestedOpens = 0;
  dsp.onHostCall = [&](const HostCall& call) {
    if (call.opcode == 4 && call.index == PinUpdated) {
      ++nestedOpens;
      EXPECT_EQ(dsp.dispatch(0), 0);
    }
  };
  dsp.update(kFloat, 1);
  dsp.update(kEnum, 2);
  dsp.onHostCall = nullptr;
  EXPECT_EQ(nestedOpens, 2);
  EXPECT_EQ(dsp.transcript().count(14), 0U) << "no pin count asked: nothing was rebuilt";
  EXPECT_THAT(reportedValues(dsp.transcript(), PinUpdated), ElementsAre(kFloat, kEnum));

  dsp.dispatch(0);
  EXPECT_EQ(dsp.transcript().count(14), 1U);
}

}  // namespace
}  // namespace qym::probe
