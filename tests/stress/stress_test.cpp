// Every module file under load, through the binary interface:
//  - 100000 instances created and destroyed in mixed orders and kinds, up to
//    1000 alive at once, leave no module allocation behind (and, in the ASan
//    build, no leak);
//  - 1000 instances alive and driven interleaved, one call at a time as a
//    host does, each behave exactly as the same script run on an instance
//    alone: no cross-talk through the shared records or anything else;
//  - process calls allocate nothing from the heap, in every state a module
//    can be brought to (checked with our host's allocation hooks);
//  - several threads, each creating, driving and destroying audio-side and
//    editor-side instances of its own (raising changes and opens from inside
//    the modules' host calls), see each instance behave as it does alone.
//    The ThreadSanitizer build runs this too, and must report nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/allocation_counter.h"
#include "host/dsp_instance.h"
#include "host/gui_instance.h"
#include "host/host_callback.h"
#include "host/module_allocations.h"
#include "host/module_library.h"

namespace {

using qym::HostWord;
using qym::PinDataType;
using qym::PinDirection;
using qym::PinStatus;
namespace host = qym::host;

std::vector<std::string> stressedModules() {
  std::vector<std::string> names;
  std::string list = QYM_STRESS_MODULES;
  std::size_t start = 0;
  while (start < list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    names.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

const host::ModuleLibrary& libraryFor(const std::string& name) { return host::loadedModule(name); }

// A small deterministic generator: the same seed gives the same script on
// every platform.
class Sequence {
 public:
  explicit Sequence(std::uint32_t seed) : state_(seed * 2654435761U + 0x9E3779B9U) {}
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }

 private:
  std::uint32_t state_;
};

// The host side of the create-and-destroy run: no bookkeeping of its own,
// so that nothing but the module allocates while it is counted. It answers
// the pin count, so that opening builds the module's pin array.
std::int32_t hostPinCount = 0;

HostWord QYM_CALL countingHost(void*, std::int32_t opcode, std::int32_t, std::int32_t, HostWord, float) {
  return opcode == 14 ? hostPinCount : 0;
}

std::int32_t audioSidePins(const host::ModuleLibrary& library) {
  host::DspInstance describer(library);
  std::int32_t count = 0;
  for (const auto& description : describer.readDescriptions()) count += description.dspIndex >= 0 ? 1 : 0;
  return count;
}

void destroyRecord(void* record, bool dsp) {
  // Both records hold their dispatcher where their kind puts it.
  auto dispatcher = dsp ? static_cast<qym::DspModuleRecord*>(record)->dispatcher
                        : static_cast<qym::GuiModuleRecord*>(record)->dispatcher;
  ASSERT_EQ(dispatcher(record, 1, 0, 0, 0, 0.0F), 1);
}

class StressTest : public testing::TestWithParam<std::string> {};

TEST_P(StressTest, CreatesAndDestroys100000InstancesInMixedOrderWithoutLeaving) {
  const host::ModuleLibrary& library = libraryFor(GetParam());
  hostPinCount = audioSidePins(library);
  host::watchModuleAllocations(library);
  constexpr int kInstances = 100000;
  constexpr std::size_t kMostAlive = 1000;

  struct Alive {
    void* record;
    bool dsp;
  };
  std::vector<Alive> alive;
  alive.reserve(kMostAlive);
  Sequence sequence(7);
  int created = 0;
  std::size_t mostAlive = 0;

  host::AllocationCounter counter;
  while (created < kInstances || !alive.empty()) {
    // Drifts up to the limit, then hovers there, then drains: creations and
    // destructions interleave in every order along the way.
    const bool create = created < kInstances && alive.size() < kMostAlive && (alive.empty() || sequence.below(8) < 5);
    if (create) {
      const bool dsp = sequence.below(2) == 0;
      void* record = library.makeModule()(0, dsp ? 1 : 2, &countingHost, static_cast<std::uint32_t>(created));
      ASSERT_NE(record, nullptr) << "instance " << created;
      if (dsp && sequence.below(2) == 0) {
        static_cast<qym::DspModuleRecord*>(record)->dispatcher(record, 0, 0, 0, 0, 0.0F);
      }
      alive.push_back({record, dsp});
      ++created;
      mostAlive = std::max(mostAlive, alive.size());
    } else {
      const std::size_t victim = sequence.below(static_cast<std::uint32_t>(alive.size()));
      destroyRecord(alive[victim].record, alive[victim].dsp);
      alive[victim] = alive.back();
      alive.pop_back();
    }
  }
  EXPECT_EQ(mostAlive, kMostAlive);
  EXPECT_GT(counter.allocations(), 0) << "the module's allocations were not seen (" << host::allocationHookName()
                                      << ")";
  EXPECT_EQ(counter.outstanding(), 0) << "blocks the module allocated and never released";
}

// One call's worth of an instance's log: what it asked the host, with every
// address left out (they differ between instances by nature).
void appendCalls(host::Transcript& transcript, std::vector<std::uint32_t>& log) {
  for (const host::HostCall& call : transcript.calls()) {
    const bool dataIsAddress =
        (call.side == host::Side::Gui && (call.opcode == 6 || call.opcode == 14 || call.opcode == 17)) ||
        (call.side == host::Side::Dsp && call.opcode == 19);
    log.insert(log.end(),
               {static_cast<std::uint32_t>(call.opcode), static_cast<std::uint32_t>(call.index),
                static_cast<std::uint32_t>(call.value), dataIsAddress ? 0U : static_cast<std::uint32_t>(call.data),
                std::bit_cast<std::uint32_t>(call.fvalue), call.pinBits, static_cast<std::uint32_t>(call.clock)});
  }
  transcript.clear();
}

constexpr std::uint32_t kValueBits[] = {
    0x00000000, 0x3F800000, 0x40000000, 0xC0400000, 0x3E4CCCCD, 0x7FC00000, 0x7F800000, 0x80000000,
};
constexpr std::int32_t kIntValues[] = {0, 1, 2, 3, 7, -7, 8, 15, 100000};

// One instance of the audio side running its script, step by step. With
// `reenter`, the host answers every pin status report by sending the module
// an open and an update of its first input from inside that call, as a
// demanding host may; the module ignores the one and drops the other.
class DspScript {
 public:
  DspScript(const host::ModuleLibrary& library, std::uint32_t seed, bool reenter = false)
      : dsp_(library, host::DspOptions{.bufferSize = 256}), sequence_(seed) {
    if (reenter) {
      dsp_.onHostCall = [this](const host::HostCall& call) {
        if (call.opcode != 0 || inside_ || inputs_.empty()) return;
        inside_ = true;
        dsp_.dispatch(0);
        dsp_.update(inputs_.front(), static_cast<std::int32_t>(PinStatus::ChangedOnce));
        inside_ = false;
      };
    }
    dsp_.open();
    for (std::int32_t k = 0; k < dsp_.pinCount(); ++k) {
      const host::PinDescription* description = dsp_.descriptionOf(k);
      if (description == nullptr) continue;
      (description->direction() == PinDirection::Output ? outputs_ : inputs_).push_back(k);
    }
    appendCalls(dsp_.transcript(), log_);
  }

  void step() {
    switch (sequence_.below(4)) {
      case 0:
      case 1: update(); break;
      case 2: fillBuffers(); break;
      default: run(); break;
    }
    appendCalls(dsp_.transcript(), log_);
  }

  // Opcode 13 names this instance's process slot, whose entry is the one in
  // the record, until this thread asks again.
  bool processInfoIsOwn() {
    const auto* info = reinterpret_cast<const qym::ProcessFunctionInfo*>(dsp_.dispatch(13));
    return info != nullptr && info->word0 == 1 && info->word1 == 16 && info->slot->entry == dsp_.record()->process;
  }

  const std::vector<std::uint32_t>& log() const { return log_; }

 private:
  void update() {
    if (inputs_.empty()) return;
    const std::int32_t pin = inputs_[sequence_.below(static_cast<std::uint32_t>(inputs_.size()))];
    const host::PinDescription* description = dsp_.descriptionOf(pin);
    const auto status = static_cast<std::int32_t>(sequence_.below(3));
    switch (description->dataType()) {
      case PinDataType::Float: dsp_.writeMember(pin, kValueBits[sequence_.below(std::size(kValueBits))]); break;
      case PinDataType::Voltage: break;  // the samples are the value
      default:
        dsp_.writeMember(pin, static_cast<std::uint32_t>(kIntValues[sequence_.below(std::size(kIntValues))]));
        break;
    }
    dsp_.update(pin, status);
  }

  void fillBuffers() {
    for (const std::int32_t pin : inputs_) {
      for (float& sample : dsp_.buffer(pin))
        sample = static_cast<float>(static_cast<std::int32_t>(sequence_.below(41)) - 20) / 16.0F;
    }
  }

  void run() {
    const auto count = static_cast<std::int32_t>(1 + sequence_.below(64));
    const std::int32_t offset = dsp_.clock() - dsp_.bufferClock();
    const bool fits = offset >= 0 && offset + count <= 256;
    dsp_.run(count);
    const std::int32_t start = fits ? offset : 0;
    appendCalls(dsp_.transcript(), log_);
    for (const std::int32_t pin : outputs_) {
      const auto samples = dsp_.buffer(pin);
      for (std::int32_t i = start; i < start + count && i < static_cast<std::int32_t>(samples.size()); ++i) {
        log_.push_back(std::bit_cast<std::uint32_t>(samples[static_cast<std::size_t>(i)]));
      }
    }
  }

  host::DspInstance dsp_;
  Sequence sequence_;
  std::vector<std::int32_t> inputs_, outputs_;
  std::vector<std::uint32_t> log_;
  bool inside_ = false;
};

// One instance of the editor side running its script.
class GuiScript {
 public:
  GuiScript(const host::ModuleLibrary& library, std::uint32_t seed)
      : gui_(library, host::GuiOptions{.notifyOnWrite = true}), sequence_(seed) {
    gui_.initialise(sequence_.below(2) == 0);
    appendCalls(gui_.transcript(), log_);
  }

  void step() {
    const auto pin = static_cast<std::int32_t>(sequence_.below(static_cast<std::uint32_t>(gui_.descriptions().size())));
    if (gui_.descriptions()[static_cast<std::size_t>(pin)].dataType() == PinDataType::Float) {
      gui_.editFloat(pin, std::bit_cast<float>(kValueBits[sequence_.below(std::size(kValueBits))]));
    } else {
      gui_.editInt(pin, kIntValues[sequence_.below(std::size(kIntValues))]);
    }
    appendCalls(gui_.transcript(), log_);
  }

  const std::vector<std::uint32_t>& log() const { return log_; }

 private:
  host::GuiInstance gui_;
  Sequence sequence_;
  std::vector<std::uint32_t> log_;
};

constexpr std::size_t kInterleaved = 1000;
constexpr std::uint32_t kScripts = 16;
constexpr int kSteps = 40;

// Runs every script alone, then 1000 instances (script i % kScripts) one
// step each in turn, forwards and backwards, and compares their logs.
template <class Script>
void expectNoCrossTalk(const host::ModuleLibrary& library) {
  std::vector<std::vector<std::uint32_t>> alone;
  for (std::uint32_t s = 0; s < kScripts; ++s) {
    Script script(library, s);
    for (int step = 0; step < kSteps; ++step) script.step();
    alone.push_back(script.log());
  }
  std::vector<std::unique_ptr<Script>> scripts;
  for (std::size_t i = 0; i < kInterleaved; ++i) {
    scripts.push_back(std::make_unique<Script>(library, static_cast<std::uint32_t>(i % kScripts)));
  }
  for (int step = 0; step < kSteps; ++step) {
    for (std::size_t n = 0; n < kInterleaved; ++n) scripts[step % 2 == 0 ? n : kInterleaved - 1 - n]->step();
  }
  for (std::size_t i = 0; i < kInterleaved; ++i) {
    const std::vector<std::uint32_t>& together = scripts[i]->log();
    const std::vector<std::uint32_t>& apart = alone[i % kScripts];
    const auto differ = std::mismatch(together.begin(), together.end(), apart.begin(), apart.end());
    ASSERT_TRUE(together == apart) << "instance " << i << " behaved unlike script " << i % kScripts
                                   << " run alone, from word " << (differ.first - together.begin()) << " of its log on";
  }
}

TEST_P(StressTest, AudioSidesDrivenInterleavedBehaveAsAlone) { expectNoCrossTalk<DspScript>(libraryFor(GetParam())); }

TEST_P(StressTest, EditorSidesDrivenInterleavedBehaveAsAlone) { expectNoCrossTalk<GuiScript>(libraryFor(GetParam())); }

// Brings the audio side to every formula and every combination of input
// statuses, then runs process calls across more than a block size (so that
// Math Volts reloads its sleep countdown) under an allocation counter.
TEST_P(StressTest, ProcessCallsAllocateNothing) {
  const host::ModuleLibrary& library = libraryFor(GetParam());
  host::watchModuleAllocations(library);
  host::DspInstance dsp(library, host::DspOptions{.bufferSize = 1024});
  dsp.setBlockSize(300);
  dsp.open();
  std::vector<std::int32_t> inputs;
  std::int32_t gui2dsp = -1;
  for (const auto& description : dsp.descriptions()) {
    if (description.dspIndex < 0 || description.direction() == PinDirection::Output) continue;
    if (description.name == "GUI 2 DSP") {
      gui2dsp = description.dspIndex;
    } else {
      inputs.push_back(description.dspIndex);
    }
  }
  for (const std::int32_t pin : inputs) {
    for (float& sample : dsp.buffer(pin)) sample = 0.25F;
  }
  std::int64_t allocations = 0;
  for (std::int32_t formula = 0; formula < 16; ++formula) {
    if (gui2dsp >= 0) dsp.setInt(gui2dsp, formula);
    for (std::uint32_t statuses = 0; statuses < 9; ++statuses) {
      std::uint32_t each = statuses;
      for (const std::int32_t pin : inputs) {
        dsp.update(pin, static_cast<std::int32_t>(each % 3));
        each /= 3;
      }
      dsp.transcript().clear();
      {
        host::AllocationCounter counter;
        for (int block = 0; block < 4; ++block) dsp.run(100);
        allocations += counter.allocations();
      }
      ASSERT_EQ(allocations, 0) << "formula " << formula << ", input statuses " << statuses;
    }
  }
}

// Each thread, round after round, creates a few audio-side and editor-side
// instances of the same module file, drives them interleaved (the editor
// side with every write reported back from inside it, the audio side with
// opens and updates raised inside its host calls), compares every log with
// the script run alone, and destroys them. The counts are fixed, so the
// test is bounded in work whatever the scheduling.
TEST_P(StressTest, ThreadsDrivingTheirOwnInstancesSeeThemBehaveAsAlone) {
  const host::ModuleLibrary& library = libraryFor(GetParam());
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  constexpr std::uint32_t kPerRound = 3;  // instances of each side per round

  std::vector<std::vector<std::uint32_t>> dspAlone, guiAlone;
  for (std::uint32_t s = 0; s < kScripts; ++s) {
    DspScript dsp(library, s, true);
    GuiScript gui(library, s);
    for (int step = 0; step < kSteps; ++step) {
      dsp.step();
      gui.step();
    }
    dspAlone.push_back(dsp.log());
    guiAlone.push_back(gui.log());
  }

  // Failures are counted per thread and reported from the main thread.
  struct Outcome {
    int differentLogs = 0;
    int foreignProcessInfo = 0;
    int runs = 0;
  };
  std::vector<Outcome> outcomes(kThreads);
  // The threads start together, so that their rounds overlap.
  std::atomic<int> ready{0};
  const int unknownBefore = host::unknownRecordCalls();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Outcome& outcome = outcomes[static_cast<std::size_t>(t)];
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<DspScript>> dsps;
        std::vector<std::unique_ptr<GuiScript>> guis;
        std::vector<std::uint32_t> seeds;
        for (std::uint32_t i = 0; i < kPerRound; ++i) {
          const std::uint32_t seed = (static_cast<std::uint32_t>(t * kRounds + round) * kPerRound + i) % kScripts;
          seeds.push_back(seed);
          dsps.push_back(std::make_unique<DspScript>(library, seed, true));
          guis.push_back(std::make_unique<GuiScript>(library, seed));
        }
        for (int step = 0; step < kSteps; ++step) {
          for (std::uint32_t i = 0; i < kPerRound; ++i) {
            dsps[i]->step();
            guis[i]->step();
            if (!dsps[i]->processInfoIsOwn()) ++outcome.foreignProcessInfo;
          }
        }
        for (std::uint32_t i = 0; i < kPerRound; ++i) {
          if (dsps[i]->log() != dspAlone[seeds[i]]) ++outcome.differentLogs;
          if (guis[i]->log() != guiAlone[seeds[i]]) ++outcome.differentLogs;
          ++outcome.runs;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    const Outcome& outcome = outcomes[static_cast<std::size_t>(t)];
    EXPECT_EQ(outcome.runs, kRounds * static_cast<int>(kPerRound)) << "thread " << t;
    EXPECT_EQ(outcome.differentLogs, 0) << "thread " << t << ": instances that behaved unlike their script alone";
    EXPECT_EQ(outcome.foreignProcessInfo, 0) << "thread " << t << ": opcode 13 described another instance";
  }
  EXPECT_EQ(host::unknownRecordCalls(), unknownBefore) << "host calls that named a record the host never handed out";
}

INSTANTIATE_TEST_SUITE_P(EveryModule, StressTest, testing::ValuesIn(stressedModules()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
