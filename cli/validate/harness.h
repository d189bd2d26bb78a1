// What the validator's checks drive a module with: a session started as a
// host starts one, scripts of ordinary pin changes, what the module did in
// answer as comparable text, and a rig for process calls with marked
// outputs and canaries around every block.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/pin_text.h"
#include "cli/validate/check_context.h"
#include "cli/validate/evidence.h"
#include "host/allocation_counter.h"
#include "host/dsp_instance.h"
#include "host/gui_instance.h"
#include "host/module_allocations.h"
#include "host/module_session.h"
#include "host/pin_description.h"
#include "host/transcript.h"

namespace qym::cli::checks {

using host::HostCall;
using host::PinDescription;

// Room for the largest block at any offset, with canaries on both sides.
constexpr std::int32_t kRigBuffer = 4096 + 4096 + 256;
// Beyond this many findings a check stops: the report would not get clearer.
constexpr std::size_t kMostFindings = 20;
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

std::string hex(std::uint32_t value);
// A sample for a finding: the marks by name, any other by value and bits.
std::string sampleText(std::uint32_t bits);
// Abandons the check once it has kMostFindings findings.
void stopIfFull(CheckContext& context);
inline bool onEditorSide(const PinDescription& pin) { return pin.onEditorSide(); }

struct Action {
  const PinDescription* pin = nullptr;  // null: a process call
  std::uint32_t bits = 0;
  std::int32_t samples = 0;
};

using Script = std::vector<Action>;

// The pins a host can set: inputs and parameters of the known data types
// that live on one of the two sides.
std::vector<const PinDescription*> settablePins(const std::vector<PinDescription>& pins);
// The Voltage pins with a DSP index and `direction`.
std::vector<const PinDescription*> voltagePins(const std::vector<PinDescription>& pins, PinDirection direction);
// An ordinary value for `pin`: small numbers, list entries, true or false.
std::uint32_t ordinaryValue(CheckContext& context, const PinDescription& pin);
// `length` random changes of settable pins, with a process call after
// every third where the module has Voltage outputs.
Script makeScript(CheckContext& context, const std::vector<PinDescription>& pins, std::size_t length);

// A session for checks: both sides, buffers with room for the largest
// block, and transcripts grown beforehand so that answering the module
// later allocates nothing.
class Session {
 public:
  Session(CheckContext& context, host::DspOptions options = {.bufferSize = kRigBuffer})
      : session_(context.library(), true, options) {
    reserveTranscripts();
  }

  host::ModuleSession& host() { return session_; }
  host::DspInstance& dsp() { return *session_.dsp(); }
  host::GuiInstance& gui() { return session_.gui(); }

  void start(const std::map<std::int32_t, std::uint32_t>& settings = {}, float rate = 44100.0F,
             std::int32_t block = 1024) {
    session_.startUp(startValues(session_.descriptions(), settings), rate, block);
  }

  // A pin change as a host makes it, or a process call of `samples` at the
  // clock, which then advances.
  void perform(const Action& action);

  // What the module did since the last call, as text, and the Voltage
  // outputs' first `samples` samples.
  std::vector<std::string> observe(std::int32_t samples = 0);

  // Performs every action and observes after each.
  std::vector<std::string> run(const Script& script);
  // One action, its observation appended to `into`.
  void step(const Action& action, std::vector<std::string>& into);

 private:
  void reserveTranscripts();

  host::ModuleSession session_;
};

// The first place where two observations differ, or nothing.
std::optional<std::string> firstDifference(const std::vector<std::string>& expected,
                                           const std::vector<std::string>& actual);

// One arrangement of a module for process calls: its settings (list pins)
// and which Voltage inputs stream.
struct ProcessCase {
  std::map<std::int32_t, std::uint32_t> settings;
  std::vector<bool> streaming;  // per Voltage input
  std::string label;
};

std::vector<ProcessCase> processCases(CheckContext& context);
// The block sizes and offsets of one sweep: the fixed sizes, then random
// sizes at random offsets.
std::vector<std::pair<std::int32_t, std::int32_t>> blocks(CheckContext& context);

// What one process call did, for the checks to judge.
struct ProcessCall {
  std::int32_t offset = 0, count = 0;
  std::int64_t allocations = 0;
  bool slept = false;
};

// A module set up for process calls with marked outputs and canaries.
class ProcessRig {
 public:
  // Starts the module with `arrangement`: static inputs at a random sample,
  // streaming ones filled with random samples and updated as Streaming.
  ProcessRig(CheckContext& context, const ProcessCase& arrangement, float rate = 44100.0F,
             std::int32_t blockSize = 1024);

  host::DspInstance& dsp() { return session_.dsp(); }
  Session& session() { return session_; }
  const std::vector<const PinDescription*>& inputs() const { return inputs_; }
  const std::vector<const PinDescription*>& outputs() const { return outputs_; }
  bool streaming(std::size_t input) const { return streaming_[input]; }

  // Uniform in [-1, 1], from the check's random source.
  float randomSample();
  // Fills input `i`'s whole buffer with random samples.
  void fillInput(std::size_t i);

  // Fresh stream samples, marked outputs with canaries around, then the call.
  ProcessCall call(std::int32_t offset, std::int32_t count);
  // The marked NaN inside the block, the canary everywhere else.
  void markOutputs(std::int32_t offset, std::int32_t count);
  // The call alone, on the buffers as they are, counting its allocations.
  ProcessCall callAsPrepared(std::int32_t offset, std::int32_t count);
  // Shows the validator what `call` left in the buffers, for the check's
  // judges (evidence.h); the inputs only after a `call`, which keeps them.
  void show(const ProcessCall& call);
  // The input buffers as they were before the last `call`.
  const std::vector<std::vector<float>>& inputsBefore() const { return inputsBefore_; }

  // The last status the module reported for a pin, if any.
  std::optional<std::int32_t> lastStatus(std::int32_t dspIndex) const {
    const auto found = statuses_.find(dspIndex);
    if (found == statuses_.end()) return std::nullopt;
    return found->second;
  }

 private:
  CheckContext& context_;
  Session session_;
  std::map<std::int32_t, std::int32_t> statuses_;
  std::vector<const PinDescription*> inputs_, outputs_;
  std::vector<bool> streaming_;
  std::vector<std::vector<float>> inputsBefore_;
};

// Runs every case over every block size and shows every call to the
// check's judges.
void sweep(CheckContext& context);

}  // namespace qym::cli::checks
