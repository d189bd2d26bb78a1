// "QYM Math Volts" through the module file under host orders that are legal
// but unusual: a process call from inside one of open's own host calls, and
// a pin update from inside one of the host calls that a pin update makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "formula/formula.h"
#include "host/dsp_instance.h"
#include "host/module_library.h"
#include "host/transcript.h"

namespace qym {
namespace {

using host::DspInstance;
using host::HostCall;

constexpr std::int32_t kGui2Dsp = 0, kA = 1, kB = 2, kC = 3;
constexpr auto kChangedOnce = static_cast<std::int32_t>(PinStatus::ChangedOnce);
constexpr auto kStreaming = static_cast<std::int32_t>(PinStatus::Streaming);
constexpr std::int32_t kBlock = 64;

const host::ModuleLibrary& voltsLibrary() { return host::loadedModule("qym_math_v"); }

void fillInputs(DspInstance& dsp) {
  for (std::size_t i = 0; i < dsp.buffer(kA).size(); ++i) {
    dsp.buffer(kA)[i] = 0.5F + 0.001F * static_cast<float>(i);
    dsp.buffer(kB)[i] = 0.25F - 0.0005F * static_cast<float>(i);
  }
}

// The host calls the process entry from inside the pin count or the
// announcement of countdownProcess that open makes, on a first open and on
// a second one, with all pins and with fewer than described. Every entry
// the record names must be safe to call then; afterwards the instance is
// opened as usual: it adds A and B and asks to sleep after one block.
TEST(VoltsHostOrder, ProcessCallsFromInsideOpensHostCallsAreSafe) {
  struct Row {
    std::int32_t opcode;  // the host call inside which the host processes
    std::int32_t pinCount;
    bool reopen;
  };
  const Row rows[] = {{14, -1, false}, {22, -1, false}, {14, -1, true}, {22, -1, true}, {14, 3, false}, {22, 3, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "opcode " << row.opcode << ", pin count " << row.pinCount
                                      << (row.reopen ? ", second open" : ""));
    DspInstance dsp(voltsLibrary(), {.pinCount = row.pinCount});
    dsp.setBlockSize(kBlock);
    if (row.reopen) {
      dsp.open();
      fillInputs(dsp);
      dsp.update(kA, kStreaming);
      dsp.update(kB, kStreaming);
    }
    int nested = 0;
    dsp.onHostCall = [&](const HostCall& call) {
      if (call.opcode == row.opcode) {
        ++nested;
        dsp.process(0, 16);
      }
    };
    dsp.open();
    dsp.onHostCall = nullptr;
    EXPECT_GE(nested, 1);
    if (row.pinCount >= 0) continue;  // nothing to compute: only sleep requests

    fillInputs(dsp);
    dsp.transcript().clear();
    dsp.restartBuffers();
    dsp.run(kBlock);
    for (std::size_t i = 0; i < kBlock; ++i) {
      ASSERT_EQ(dsp.buffer(kC)[i], static_cast<float>(static_cast<double>(dsp.buffer(kA)[i]) + dsp.buffer(kB)[i]))
          << "sample " << i;
    }
    EXPECT_EQ(dsp.transcript().count(DspHostOpcode::SleepRequest), 1U);
  }
}

// A pin update from inside a host call of the pin update before it: after
// every call has returned, the status last sent for C describes what is
// installed. Streaming: C is the formula's samples and no sleep request goes
// out; ChangedOnce: C is the constant and the instance asks to sleep.
TEST(VoltsHostOrder, TheLastStatusOfCDescribesWhatIsInstalled) {
  struct Update {
    std::int32_t pin;
    std::int32_t status;
  };
  struct Row {
    Update start[2];       // A and B before
    Update outer;          // the update the host sends
    std::int32_t trigger;  // the host call of it inside which ...
    Update nested;         // ... the host sends this one
  };
  const Row rows[] = {
      {{{kA, kStreaming}, {kB, kStreaming}}, {kB, kChangedOnce}, 22, {kB, kStreaming}},
      {{{kA, kStreaming}, {kB, kChangedOnce}}, {kA, kChangedOnce}, 22, {kA, kStreaming}},
      {{{kA, kChangedOnce}, {kB, kChangedOnce}}, {kA, kStreaming}, 22, {kA, kChangedOnce}},
      {{{kA, kChangedOnce}, {kB, kStreaming}}, {kB, kChangedOnce}, 3, {kB, kStreaming}},
      {{{kA, kStreaming}, {kB, kStreaming}}, {kA, kChangedOnce}, 3, {kA, kStreaming}},
      {{{kA, kChangedOnce}, {kB, kChangedOnce}}, {kB, kStreaming}, 3, {kB, kChangedOnce}},
      {{{kA, kStreaming}, {kB, kStreaming}}, {kB, kChangedOnce}, 8, {kB, kStreaming}},
      {{{kA, kStreaming}, {kB, kChangedOnce}}, {kB, kChangedOnce}, 0, {kB, kStreaming}},
      {{{kA, kChangedOnce}, {kB, kStreaming}}, {kA, kStreaming}, 0, {kA, kChangedOnce}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "pin " << row.outer.pin << " to " << row.outer.status << ", inside opcode "
                                      << row.trigger << " pin " << row.nested.pin << " to " << row.nested.status);
    DspInstance dsp(voltsLibrary());
    dsp.setBlockSize(kBlock);
    dsp.open();
    fillInputs(dsp);
    dsp.setInt(kGui2Dsp, static_cast<std::int32_t>(FormulaId::AMinusB));
    std::int32_t status[4] = {};
    for (const Update& u : row.start) {
      dsp.update(u.pin, u.status);
      status[u.pin] = u.status;
    }
    bool fired = false;
    dsp.onHostCall = [&](const HostCall& call) {
      if (fired || call.opcode != row.trigger) return;
      fired = true;
      dsp.update(row.nested.pin, row.nested.status);
    };
    dsp.update(row.outer.pin, row.outer.status);
    dsp.onHostCall = nullptr;
    ASSERT_TRUE(fired);
    status[row.nested.pin] = row.nested.status;

    const bool aStreams = status[kA] == kStreaming, bStreams = status[kB] == kStreaming;
    const bool streams = aStreams || bStreams;
    const auto sent = dsp.transcript().sent(kC);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().status, streams ? kStreaming : kChangedOnce);

    // Static inputs were read at clock 0, the start of the buffers.
    const float a0 = dsp.buffer(kA)[0], b0 = dsp.buffer(kB)[0];
    dsp.transcript().clear();
    dsp.run(kBlock);
    EXPECT_EQ(dsp.transcript().count(DspHostOpcode::SleepRequest), streams ? 0U : 1U);
    for (std::size_t i = 0; i < kBlock; ++i) {
      const double a = aStreams ? dsp.buffer(kA)[i] : a0;
      const double b = bStreams ? dsp.buffer(kB)[i] : b0;
      ASSERT_EQ(dsp.buffer(kC)[i], static_cast<float>(a - b)) << "sample " << i;
    }
  }
}

}  // namespace
}  // namespace qym
