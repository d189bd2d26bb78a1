// The audio side of one module file (QYM_FUZZ_MODULE), loaded for real and
// driven through our host by a byte stream that becomes any sequence of
// dispatcher opcodes with any arguments, pin updates, data events, deferred
// calls and events of unknown types with any pin index and status, member
// values from the edges of their types, clock moves, buffer contents,
// process calls with any offset and count inside the host's buffers, updates
// the host raises from inside the module's own reports, and instances made
// and destroyed. After every step it checks what must always hold:
//  - the record keeps its fixed fields, and its process entry is never null
//    and always equals the first word of the slot that opcode 13 hands out;
//    a change of that entry is reported with host opcode 22;
//  - the module calls only documented host opcodes, names only its own
//    record and only pins the host holds, and reports only valid statuses;
//  - opcode 6 answers 1 exactly for a described pin and writes only the
//    fields its description gives;
//  - a process call writes nothing outside its block and no input buffer;
//    Math Volts writes every sample of the block once it is open;
//  - Math Float and Math Int report exactly what their contract says for
//    every update (EventMathModel), so Error is exactly the last solve's
//    `failed`; Math Volts reports C's status after every update;
//  - the x87 control word and MXCSR come back unchanged (our host checks).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/dsp_record.h"
#include "fuzz/event_math_model.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/volts_model.h"
#include "host/dsp_instance.h"
#include "host/host_callback.h"
#include "host/module_library.h"
#include "host/rule_violation.h"

namespace {

using qym::DspModuleRecord;
using qym::HostEvent;
using qym::HostWord;
using qym::PinDataType;
using qym::PinDirection;
using qym::PinProperties;
using qym::PinStatus;
using qym::ProcessFunctionInfo;
using qym::fuzz::check;
using qym::fuzz::EventMathModel;
using qym::fuzz::Input;
using qym::fuzz::Report;
using qym::fuzz::VoltsModel;
namespace host = qym::host;

constexpr std::string_view kModule = QYM_FUZZ_MODULE;
constexpr std::int32_t kBufferSize = 512;
constexpr int kMostSteps = 300;
// What an output buffer holds before a process call: a NaN no input carries.
constexpr std::uint32_t kUnwritten = 0x7FBADBAD;

bool isProbe() { return kModule == "qym_probe"; }
bool isVolts() { return kModule == "qym_math_v"; }

// QYM_FUZZ_TRACE=1 prints the steps an input decodes to, for reading a finding.
bool tracing() {
  static const bool on = std::getenv("QYM_FUZZ_TRACE") != nullptr;
  return on;
}

std::optional<EventMathModel::Layout> eventMathLayout() {
  if (kModule == "qym_math_f") return EventMathModel::kFloat;
  if (kModule == "qym_math_i") return EventMathModel::kInt;
  return std::nullopt;
}

const host::ModuleLibrary& library() { return host::loadedModule(kModule); }

class DspHarness {
 public:
  explicit DspHarness(Input& input) : in_(input) { create(); }

  void run() {
    for (int step = 0; step < kMostSteps && !in_.empty(); ++step) {
      dsp_->transcript().clear();
      reentryRaised_ = false;
      processBefore_ = dsp_->record()->process;
      const int op = in_.inRange<int>(0, 13);
      if (tracing())
        std::fprintf(stderr, "step %d: op %d (clock %d, buffer clock %d)\n", step, op, dsp_->clock(),
                     dsp_->bufferClock());
      runStep(op);
      if (dsp_->alive()) checkAfterStep(op);
    }
  }

 private:
  void create() {
    host::DspOptions options;
    options.bufferSize = kBufferSize;
    if (in_.inRange<int>(0, 7) == 0) options.pinCount = in_.inRange<std::int32_t>(0, 14);
    options.nullCallback = in_.inRange<int>(0, 15) == 0;
    options.hostHandle = in_.word();
    options_ = options;
    if (tracing()) {
      std::fprintf(stderr, "new instance: pin count %d, %s callback\n", options.pinCount,
                   options.nullCallback ? "no" : "a");
    }
    dsp_.reset();
    dsp_ = std::make_unique<host::DspInstance>(library(), options);
    blockSize_.reset();
    dsp_->readDescriptions();
    record_ = *dsp_->record();
    statuses_.assign(static_cast<std::size_t>(dsp_->pinCount()), 0);
    described_ = 0;
    for (const auto& description : dsp_->descriptions()) described_ += description.dspIndex >= 0 ? 1 : 0;
    if (const auto layout = eventMathLayout()) model_.emplace(*layout);
    dsp_->onHostCall = [this](const host::HostCall& call) { onHostCall(call); };
    opened_ = false;
  }

  bool hostSeesCalls() const { return !options_.nullCallback; }
  std::int32_t pinCount() const { return dsp_->pinCount(); }

  // A pin the frame delivers updates to: inside the host's count and
  // described (extra pins without an AutoRepeat copy are inert).
  bool delivers(std::uintptr_t pin) const {
    return opened_ && hostSeesCalls() && pin < static_cast<std::uintptr_t>(std::min(pinCount(), described_));
  }

  void runStep(int op) {
    switch (op) {
      case 0: open(); break;
      case 1: dsp_->setSampleRate(in_.anyFloat()); break;
      case 2: setBlockSize(in_.flag() ? in_.inRange<std::int32_t>(-2, 2048) : in_.anyInt()); break;
      case 3: rawDispatch(); break;
      case 4: describe(); break;
      case 5: updateWithValue(); break;
      case 6: rawEvent(); break;
      case 7: process(); break;
      case 8: moveClock(); break;
      case 9: fillInputs(); break;
      case 10: armReentry(); break;
      case 11: dsp_->deliverQueuedEvents(); break;
      case 12: create(); break;
      default: hostStep(); break;
    }
  }

  void open() {
    dsp_->open();
    opened_ = true;
    std::fill(statuses_.begin(), statuses_.end(), 0);
    if (model_ && hostSeesCalls()) model_->open(pinCount());
    if (isVolts()) {
      volts_.lose();
      if (hostSeesCalls() && pinCount() >= 4) volts_.open();
    }
  }

  void rawDispatch() {
    static constexpr std::int32_t kOpcodes[] = {2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 22, -1, -100};
    std::int32_t opcode = in_.flag() ? kOpcodes[in_.inRange<std::size_t>(0, std::size(kOpcodes) - 1)] : in_.anyInt();
    // Open, destroy and describe have their own steps.
    if (opcode == 0 || opcode == 1 || opcode == 6) opcode = 5;
    const std::int32_t index = in_.anyInt();
    // (The probe takes `value` of opcode 12 as a command.)
    const std::int32_t value = isProbe() && opcode == 12 ? in_.inRange<std::int32_t>(0, 12) : in_.anyInt();
    const auto data = static_cast<HostWord>(in_.flag() ? 0 : in_.word());
    const HostWord answer = dsp_->dispatch(opcode, index, value, data, in_.anyFloat());
    if (opcode == 3) blockSize_ = value;
    if (opcode != 13)
      check(answer == 0, [&] { return std::string("opcode " + std::to_string(opcode) + " must answer 0"); });
  }

  void describe() {
    const std::int32_t n = in_.flag() ? in_.inRange<std::int32_t>(-2, 16) : in_.anyInt();
    PinProperties record;
    std::memset(&record, 0xA5, sizeof record);
    const PinProperties before = record;
    const HostWord answer = dsp_->dispatch(6, n, 0, reinterpret_cast<HostWord>(&record));
    const auto& descriptions = dsp_->descriptions();
    const bool exists = n >= 0 && static_cast<std::size_t>(n) < descriptions.size();
    check(answer == (exists ? 1 : 0),
          [&] { return std::string("opcode 6 for pin " + std::to_string(n) + " answered " + std::to_string(answer)); });
    if (!exists) {
      check(std::memcmp(&record, &before, sizeof record) == 0,
            "opcode 6 for a pin that does not exist wrote the record");
      return;
    }
    const PinProperties& first = descriptions[static_cast<std::size_t>(n)].properties;
    check(record.reserved == before.reserved, "opcode 6 wrote the reserved word");
    check(record.name == first.name && record.direction == first.direction && record.dataType == first.dataType,
          [&] { return std::string("opcode 6 described pin " + std::to_string(n) + " differently the second time"); });
    if (!isProbe())
      check(record.flags == first.flags,
            [&] { return std::string("opcode 6 changed the flags of pin " + std::to_string(n)); });
    check(first.variable != nullptr ? record.variable == first.variable : record.variable == before.variable, [&] {
      return std::string("opcode 6 wrote a variable for pin " + std::to_string(n) + " that has none, or another one");
    });
    check(first.defaultValue != nullptr ? record.defaultValue == first.defaultValue
                                        : record.defaultValue == before.defaultValue,
          "opcode 6 wrote a default text that the description does not give");
    check(first.listText != nullptr ? record.listText == first.listText : record.listText == before.listText,
          "opcode 6 wrote a list text that the description does not give");
  }

  // The value a host writes into pin `pin`'s member, by its type and name.
  std::optional<std::uint32_t> valueFor(std::int32_t pin) {
    const host::PinDescription* description = dsp_->descriptionOf(pin);
    if (description == nullptr || description->direction() == PinDirection::Output) return std::nullopt;
    const std::string& name = description->name;
    if (name == "GUI 2 DSP") return static_cast<std::uint32_t>(in_.listValue(15));
    switch (description->dataType()) {
      case PinDataType::Float: return qym::fuzz::bitsOf(in_.anyFloat());
      case PinDataType::Int: return static_cast<std::uint32_t>(in_.anyInt());
      case PinDataType::Enum:
        return static_cast<std::uint32_t>(in_.listValue(name == "Calculate" ? 8 : name == "Formula" ? 15 : 2));
      case PinDataType::Bool: return in_.flag() ? 1U : 0U;
      default: return std::nullopt;
    }
  }

  std::int32_t anyStatus() { return in_.inRange<int>(0, 7) == 0 ? in_.anyInt() : in_.inRange<std::int32_t>(0, 2); }

  void updateWithValue() {
    if (pinCount() == 0) return;
    const std::int32_t pin = in_.inRange<std::int32_t>(0, pinCount() - 1);
    const auto bits = valueFor(pin);
    if (bits) dsp_->writeMember(pin, *bits);
    const std::int32_t status = anyStatus();
    if (tracing()) std::fprintf(stderr, "  update pin %d = 0x%08X, status %d\n", pin, bits.value_or(0), status);
    deliver(pin, status);
  }

  void rawEvent() {
    static constexpr std::int32_t kTypes[] = {0, 2, 21, 1, 3, 22, -1};
    HostEvent event{};
    event.time = dsp_->clock();
    event.type = in_.flag() ? kTypes[in_.inRange<std::size_t>(0, std::size(kTypes) - 1)] : in_.anyInt();
    event.param1 = in_.inRange<int>(0, 3) == 0 ? in_.anyInt() : in_.inRange<std::int32_t>(0, 2);
    event.param2 = in_.anyInt();
    event.param3 = in_.flag() ? in_.inRange<std::uintptr_t>(0, 16) : static_cast<std::uintptr_t>(in_.word());
    event.link = in_.word();
    if (event.type == 0) {
      expectUpdate(event.param3, event.param1, [&] { dsp_->sendEvent(event); });
    } else {
      dsp_->sendEvent(event);
    }
  }

  void deliver(std::int32_t pin, std::int32_t status) {
    expectUpdate(static_cast<std::uintptr_t>(pin), status, [&] { dsp_->update(pin, status); });
  }

  // Sends one PinUpdate and checks what it reported against the model.
  template <class Send>
  void expectUpdate(std::uintptr_t pin, std::int32_t status, Send send) {
    const bool delivered = delivers(pin);
    std::optional<std::vector<Report>> expected;
    if (model_ && delivered) {
      expected = model_->update(
          static_cast<std::int32_t>(pin), [&](std::int32_t k) { return dsp_->memberBits(k); }, dsp_->clock());
    }
    // The pin holds the status while the module handles it (an update raised
    // from inside may change it); an update that was ChangedOnce leaves
    // Static behind, whatever happened meanwhile.
    if (delivered) statuses_[pin] = status;
    // What chooseKernel reads: both statuses, the formula, both samples at the clock.
    const bool streamsA = pinCount() >= 4 && statuses_[1] == 2;
    const bool streamsB = pinCount() >= 4 && statuses_[2] == 2;
    const float sampleA = sampleAtClock(1);
    const float sampleB = sampleAtClock(2);
    const auto gui2dsp = static_cast<std::int32_t>(dsp_->memberBits(0));
    send();
    if (isVolts() && delivered) {
      if (reentryRaised_) {
        volts_.lose();
      } else {
        volts_.update(streamsA, streamsB, gui2dsp, sampleA, sampleB);
      }
    }
    if (delivered && status == static_cast<std::int32_t>(PinStatus::ChangedOnce)) statuses_[pin] = 0;
    if (expected) {
      std::vector<Report> reported;
      for (const host::HostCall& call : dsp_->transcript().withOpcode(0)) {
        reported.push_back({call.index, call.pinBits, static_cast<std::int32_t>(call.data)});
      }
      check(reported == *expected, [&] {
        return std::string("update of pin " + std::to_string(pin) + ": reported " + listReports(reported) +
                           ", expected " + listReports(*expected));
      });
    }
    if (isVolts() && delivered && !reentryRaised_) checkVoltsStatus();
  }

  void setBlockSize(std::int32_t size) {
    dsp_->setBlockSize(size);
    blockSize_ = size;
  }

  // What valueAtClock reads: nothing outside the block once the block size
  // is known, before that only the sample at the buffer clock itself (all
  // the host has promised is there), and nothing outside the buffer our host
  // handed out.
  float sampleAtClock(std::int32_t pin) {
    const auto samples = dsp_->buffer(pin);
    // The clocks' distance modulo 2^32, as the frame takes it.
    const auto at = static_cast<std::int32_t>(static_cast<std::uint32_t>(dsp_->clock()) -
                                              static_cast<std::uint32_t>(dsp_->bufferClock()));
    if (blockSize_ && (at < 0 || at >= *blockSize_)) return 0.0F;
    if (!blockSize_ && at != 0) return 0.0F;
    if (at < 0 || at >= static_cast<std::int64_t>(samples.size())) return 0.0F;
    return samples[static_cast<std::size_t>(at)];
  }

  // Every sample of C in the block against the model, where it can tell.
  void checkVoltsSamples(std::int32_t offset, std::int32_t count) {
    if (pinCount() < 4 || count <= 0) return;
    const auto a = dsp_->buffer(1), b = dsp_->buffer(2), c = dsp_->buffer(3);
    for (std::int32_t i = offset; i < offset + count; ++i) {
      const auto at = static_cast<std::size_t>(i);
      const auto expected = volts_.expected(a[at], b[at]);
      if (!expected) return;
      const bool same = expected->copied ? qym::fuzz::bitsOf(c[at]) == qym::fuzz::bitsOf(expected->value)
                                         : qym::fuzz::bitsOf(c[at]) == qym::fuzz::bitsOf(expected->value) ||
                                               (std::isnan(c[at]) && std::isnan(expected->value));
      check(same, [&] {
        return std::string("Math Volts wrote C[" + std::to_string(i) + "] = " + qym::fuzz::describe(c[at]) +
                           " from A " + qym::fuzz::describe(a[at]) + " and B " + qym::fuzz::describe(b[at]) +
                           ", expected " + qym::fuzz::describe(expected->value));
      });
    }
  }

  static std::string listReports(const std::vector<Report>& reports) {
    std::string text = "[";
    for (const Report& r : reports) {
      char one[64];
      std::snprintf(one, sizeof one, " pin %d = 0x%08X at %d;", r.pin, r.bits, r.time);
      text += one;
    }
    return text + " ]";
  }

  // C (DSP pin 3) is reported after every update: Streaming while A or B
  // streams, ChangedOnce otherwise, at the current clock.
  void checkVoltsStatus() {
    const auto reports = dsp_->transcript().withOpcode(0);
    if (pinCount() < 4) return;
    const bool streams = statuses_[1] == 2 || statuses_[2] == 2;
    check(reports.size() == 1 && reports[0].index == 3 && reports[0].value == (streams ? 2 : 1) &&
              reports[0].data == dsp_->clock(),
          [&] {
            return std::string(
                "Math Volts must report C once, as " + std::string(streams ? "Streaming" : "ChangedOnce") + " at " +
                std::to_string(dsp_->clock()) + "; it made " + std::to_string(reports.size()) +
                " reports, the first on pin " +
                (reports.empty()
                     ? std::string("-")
                     : std::to_string(reports[0].index) + " with status " + std::to_string(reports[0].value)));
          });
  }

  void process() {
    const std::int32_t offset = in_.inRange<std::int32_t>(0, kBufferSize);
    std::int32_t count = 0;
    switch (in_.inRange<int>(0, 3)) {
      case 0: count = in_.inRange<std::int32_t>(-3, 0); break;
      case 1: count = kBufferSize - offset; break;
      default: count = in_.inRange<std::int32_t>(0, std::min<std::int32_t>(16, kBufferSize - offset)); break;
    }
    processAndCheck(offset, count, [&] { dsp_->process(offset, count); });
  }

  void hostStep() {
    const std::int32_t count = in_.inRange<std::int32_t>(0, kBufferSize);
    if (dsp_->clock() > 0x7FFFFFFF - count) dsp_->setClock(0);
    // run() moves the buffers to the clock when the block would not fit.
    if (dsp_->clock() < dsp_->bufferClock() || dsp_->clock() - dsp_->bufferClock() + count > kBufferSize) {
      dsp_->restartBuffers();
    }
    const std::int32_t offset = dsp_->clock() - dsp_->bufferClock();
    processAndCheck(offset, count, [&] { dsp_->run(count); });
    // run() leaves the clock just past a block that ends the buffers; a host
    // keeps the clock inside the buffers, so they move on with it.
    if (dsp_->clock() - dsp_->bufferClock() >= kBufferSize) dsp_->restartBuffers();
  }

  template <class Call>
  void processAndCheck(std::int32_t offset, std::int32_t count, Call call) {
    std::vector<std::vector<float>> before;
    std::vector<bool> isOutput;
    for (std::int32_t k = 0; k < pinCount(); ++k) {
      const auto samples = dsp_->buffer(k);
      const host::PinDescription* description = dsp_->descriptionOf(k);
      const bool output = description != nullptr && description->direction() == PinDirection::Output;
      if (output && count > 0 && !samples.empty()) {
        std::fill(samples.begin() + offset, samples.begin() + offset + count, qym::fuzz::floatOf(kUnwritten));
      }
      before.emplace_back(samples.begin(), samples.end());
      isOutput.push_back(output);
    }
    call();
    if (isVolts() && opened_ && hostSeesCalls()) checkVoltsSamples(offset, count);
    for (std::int32_t k = 0; k < pinCount(); ++k) {
      const auto samples = dsp_->buffer(k);
      const auto& old = before[static_cast<std::size_t>(k)];
      for (std::int32_t i = 0; i < static_cast<std::int32_t>(samples.size()); ++i) {
        const bool inBlock = i >= offset && i < offset + count;
        const std::uint32_t now = qym::fuzz::bitsOf(samples[static_cast<std::size_t>(i)]);
        const std::uint32_t was = qym::fuzz::bitsOf(old[static_cast<std::size_t>(i)]);
        if (!isOutput[static_cast<std::size_t>(k)] || !inBlock) {
          check(now == was, [&] {
            return std::string("a process call (offset " + std::to_string(offset) + ", count " + std::to_string(count) +
                               ") wrote sample " + std::to_string(i) + " of pin " + std::to_string(k) +
                               ", outside its block or in an input");
          });
        } else if (isVolts() && opened_ && hostSeesCalls()) {
          check(now != kUnwritten, [&] {
            return std::string("Math Volts left sample " + std::to_string(i) + " of C unwritten (offset " +
                               std::to_string(offset) + ", count " + std::to_string(count) + ")");
          });
        }
      }
    }
  }

  void moveClock() {
    std::int64_t clock = dsp_->clock();
    switch (in_.inRange<int>(0, 3)) {
      case 0: clock = in_.anyInt(); break;
      case 1: clock = 0x7FFFFFFF - in_.inRange<std::int32_t>(0, 8); break;
      default: clock += in_.inRange<std::int32_t>(0, 64); break;
    }
    const std::int32_t behind = in_.inRange<std::int32_t>(0, kBufferSize - 1);
    // The host keeps the clock inside the buffers it hands out.
    clock = std::clamp<std::int64_t>(clock, std::int64_t{-0x7FFFFFFF - 1} + behind, 0x7FFFFFFF);
    dsp_->setClock(static_cast<std::int32_t>(clock));
    dsp_->setBufferClock(static_cast<std::int32_t>(clock - behind));
  }

  void fillInputs() {
    const bool perSample = in_.flag();
    const float constant = in_.anyFloat();
    for (std::int32_t k = 0; k < pinCount(); ++k) {
      const host::PinDescription* description = dsp_->descriptionOf(k);
      if (description == nullptr || description->direction() == PinDirection::Output) continue;
      for (float& sample : dsp_->buffer(k)) {
        sample = perSample && !in_.empty() ? in_.anyFloat() : constant;
        if (qym::fuzz::bitsOf(sample) == kUnwritten) sample = 0.0F;
      }
    }
  }

  // The next report the module makes is answered by the host with an update
  // of a pin from inside that report, as a host that forwards every change
  // at once does.
  void armReentry() {
    if (pinCount() == 0) return;
    const std::int32_t pin = in_.inRange<std::int32_t>(0, pinCount() - 1);
    reentry_ = Reentry{pin, valueFor(pin), anyStatus()};
    if (tracing()) std::fprintf(stderr, "  armed: pin %d, status %d\n", pin, reentry_->status);
  }

  void onHostCall(const host::HostCall& call) {
    check(host::unknownRecordCalls() == 0, "the module called the host with a record it does not own");
    switch (call.opcode) {
      case 0:
        check(call.value >= 0 && call.value <= 2,
              [&] { return std::string("opcode 0 reported status " + std::to_string(call.value)); });
        [[fallthrough]];
      case 1:
      case 7:
      case 8:
        check(call.index >= 0 && call.index < pinCount(), [&] {
          return std::string("opcode " + std::to_string(call.opcode) + " named pin " + std::to_string(call.index));
        });
        break;
      case 4:
        // The probe reports its hooks through opcode 4 with a tag in `index`.
        if (!isProbe())
          check(call.index >= 0 && call.index < pinCount(),
                [&] { return std::string("opcode 4 named pin " + std::to_string(call.index)); });
        break;
      case 19: check(call.event.has_value() && call.event->link == 0, "a queued event must have link 0"); break;
      case 3:
      case 10:
      case 14:
      case 22: break;
      default: check(false, [&] { return std::string("undocumented host opcode " + std::to_string(call.opcode)); });
    }
    if (call.opcode == 0 && reentry_) {
      const Reentry raised = *reentry_;
      reentry_.reset();
      reentryRaised_ = true;
      if (raised.bits) dsp_->writeMember(raised.pin, *raised.bits);
      // Math Float and Math Int drop it; the frame still stores its status.
      const bool delivered = delivers(static_cast<std::uintptr_t>(raised.pin));
      auto& status = statuses_[static_cast<std::size_t>(raised.pin)];
      if (delivered) status = raised.status;
      dsp_->update(raised.pin, raised.status);
      if (delivered && raised.status == static_cast<std::int32_t>(PinStatus::ChangedOnce)) status = 0;
    }
  }

  void checkAfterStep(int op) {
    const DspModuleRecord& record = *dsp_->record();
    check(record.magic == qym::kDspRecordMagic && record.version == 1 && record.hostHandle == options_.hostHandle &&
              record.object == record_.object && record.dispatcher == record_.dispatcher &&
              record.eventHandler == record_.eventHandler && record.reserved16 == 0 &&
              record.reserved32 == decltype(record.reserved32){},
          "the record's fixed fields changed");
    check(record.process != nullptr, "the record's process entry is null");
    const HostWord answer = dsp_->dispatch(13);
    const auto* info = reinterpret_cast<const ProcessFunctionInfo*>(answer);
    check(info != nullptr && info->word0 == 1 && info->word1 == 16 && info->word3 == 0 && info->slot != nullptr,
          "opcode 13 answered a malformed record");
    check(info->slot->entry == record.process, "the record's process entry is not the process slot's first word");
    if (record.process != processBefore_ && hostSeesCalls() && op != 12) {
      check(dsp_->transcript().count(22) > 0, "the process entry changed without host opcode 22");
    }
  }

  struct Reentry {
    std::int32_t pin;
    std::optional<std::uint32_t> bits;
    std::int32_t status;
  };

  Input& in_;
  host::DspOptions options_;
  std::unique_ptr<host::DspInstance> dsp_;
  DspModuleRecord record_{};
  std::vector<std::int32_t> statuses_;  // per DSP pin, as the module sees it
  std::int32_t described_ = 0;
  bool opened_ = false;
  std::optional<EventMathModel> model_;
  VoltsModel volts_;
  std::optional<Reentry> reentry_;
  bool reentryRaised_ = false;
  std::optional<std::int32_t> blockSize_;  // set by opcode 3, for the instance's life
  qym::ProcessFunction processBefore_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  host::setRuleViolationHandler([](const std::string& what) { check(false, [&] { return std::string(what); }); });
  library();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  DspHarness harness(input);
  harness.run();
  return 0;
}
