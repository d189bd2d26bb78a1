#include "cli/validate/harness.h"

#include <algorithm>

#include "cli/value_text.h"
#include "host/pin_description.h"

namespace qym::cli::checks {
namespace {

constexpr std::int32_t kFixedBlockSizes[] = {0, 1, 10, 17, 250, 1536, 2027, 4096};

}  // namespace

std::string hex(std::uint32_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

std::string sampleText(std::uint32_t bits) {
  if (bits == kMarkedNaN) return "the marked NaN";
  if (bits == kCanary) return "the canary";
  return formatFloat(std::bit_cast<float>(bits)) + " (" + hex(bits) + ")";
}

void stopIfFull(CheckContext& context) {
  if (context.failures() >= kMostFindings) {
    context.note("stopped after " + std::to_string(kMostFindings) + " findings");
    throw CheckAbandoned{};
  }
}

std::vector<const PinDescription*> settablePins(const std::vector<PinDescription>& pins) {
  std::vector<const PinDescription*> out;
  for (const PinDescription& pin : pins) {
    if (pin.direction() == PinDirection::Output) continue;
    const PinDataType type = pin.dataType();
    const bool known = type == PinDataType::Float || type == PinDataType::Int || type == PinDataType::Enum ||
                       type == PinDataType::Bool || type == PinDataType::Voltage;
    // A pin that lives on neither side cannot be set: audio-side pins need
    // a DSP index.
    if (known && (onEditorSide(pin) || pin.dspIndex >= 0)) out.push_back(&pin);
  }
  return out;
}

std::vector<const PinDescription*> voltagePins(const std::vector<PinDescription>& pins, PinDirection direction) {
  std::vector<const PinDescription*> out;
  for (const PinDescription& pin : pins) {
    if (pin.dataType() == PinDataType::Voltage && pin.direction() == direction && pin.dspIndex >= 0)
      out.push_back(&pin);
  }
  return out;
}

// An ordinary value for `pin`: small numbers, list entries, true or false.
std::uint32_t ordinaryValue(CheckContext& context, const PinDescription& pin) {
  switch (pin.dataType()) {
    case PinDataType::Float:
      return std::bit_cast<std::uint32_t>(static_cast<float>(context.randomInt(-400, 400)) * 0.25F);
    case PinDataType::Voltage:
      return std::bit_cast<std::uint32_t>(static_cast<float>(context.randomInt(-100, 100)) * 0.01F);
    case PinDataType::Int: return static_cast<std::uint32_t>(context.randomInt(-100, 100));
    case PinDataType::Bool: return static_cast<std::uint32_t>(context.randomInt(0, 1));
    case PinDataType::Enum: {
      const auto entries = host::listEntries(pin.listText);
      return static_cast<std::uint32_t>(
          context.randomInt(0, std::max<std::int32_t>(static_cast<std::int32_t>(entries.size()) - 1, 3)));
    }
  }
  return 0;
}

Script makeScript(CheckContext& context, const std::vector<PinDescription>& pins, std::size_t length) {
  const auto settable = settablePins(pins);
  const bool processes = !voltagePins(pins, PinDirection::Output).empty();
  Script script;
  for (std::size_t i = 0; i < length && !settable.empty(); ++i) {
    const PinDescription* pin =
        settable[static_cast<std::size_t>(context.randomInt(0, static_cast<std::int32_t>(settable.size()) - 1))];
    script.push_back({pin, ordinaryValue(context, *pin), 0});
    if (processes && i % 3 == 2) script.push_back({nullptr, 0, context.randomInt(1, 64)});
  }
  return script;
}

std::optional<std::string> firstDifference(const std::vector<std::string>& expected,
                                           const std::vector<std::string>& actual) {
  const std::size_t n = std::min(expected.size(), actual.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (expected[i] != actual[i]) {
      return "observation " + std::to_string(i) + " (a host call or an output block): expected \"" + expected[i] +
             "\", got \"" + actual[i] + "\"";
    }
  }
  if (expected.size() != actual.size()) {
    return "expected " + std::to_string(expected.size()) + " host calls, got " + std::to_string(actual.size()) +
           (actual.size() > n ? ", the first extra one \"" + actual[n] + "\"" : ", missing \"" + expected[n] + "\"");
  }
  return std::nullopt;
}

std::vector<ProcessCase> processCases(CheckContext& context) {
  const auto& pins = context.pins();
  const auto inputs = voltagePins(pins, PinDirection::Input);
  std::vector<std::map<std::int32_t, std::uint32_t>> settings{{}};
  std::vector<std::string> settingLabels{"defaults"};
  if (!voltagePins(pins, PinDirection::Output).empty()) {
    for (const PinDescription* pin : settablePins(pins)) {
      const auto entries = host::listEntries(pin->listText);
      if (pin->dataType() != PinDataType::Enum) continue;
      for (std::size_t e = 1; e < entries.size(); ++e) {
        settings.push_back({{pin->number, static_cast<std::uint32_t>(e)}});
        settingLabels.push_back(pin->name + " \"" + entries[e] + "\"");
      }
    }
  }
  std::vector<std::vector<bool>> states;
  if (inputs.size() <= 4) {
    for (std::uint32_t mask = 0; mask < (1U << inputs.size()); ++mask) {
      std::vector<bool> s;
      for (std::size_t i = 0; i < inputs.size(); ++i) s.push_back(((mask >> i) & 1U) != 0);
      states.push_back(s);
    }
  } else {
    states.push_back(std::vector<bool>(inputs.size(), true));
    states.push_back(std::vector<bool>(inputs.size(), false));
  }
  std::vector<ProcessCase> cases;
  for (std::size_t s = 0; s < settings.size(); ++s) {
    for (const auto& state : states) {
      std::string label = settingLabels[s];
      for (std::size_t i = 0; i < inputs.size(); ++i)
        label += ", " + inputs[i]->name + (state[i] ? " streaming" : " static");
      cases.push_back({settings[s], state, label});
    }
  }
  return cases;
}

std::vector<std::pair<std::int32_t, std::int32_t>> blocks(CheckContext& context) {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  for (const std::int32_t size : kFixedBlockSizes)
    out.emplace_back(size, context.randomInt(0, 1) == 0 ? 0 : context.randomInt(1, 64));
  for (int i = 0; i < 2 * context.level(); ++i) {
    const std::int32_t size = context.randomInt(1, 4096);
    out.emplace_back(size, context.randomInt(0, kRigBuffer - size));
  }
  return out;
}

void sweep(CheckContext& context) {
  const auto cases = processCases(context);
  if (voltagePins(context.pins(), PinDirection::Output).empty()) {
    context.note("no Voltage outputs: process calls were made, with nothing to write");
  }
  const auto sizes = blocks(context);
  context.plan(cases.size() * sizes.size());
  for (const ProcessCase& arrangement : cases) {
    context.step("setting up: " + arrangement.label);
    ProcessRig rig(context, arrangement);
    for (const auto& [size, offset] : sizes) {
      rig.show(rig.call(offset, size));
    }
  }
  context.note(std::to_string(cases.size()) + " arrangements, " + std::to_string(sizes.size()) + " block sizes each");
}

void Session::perform(const Action& action) {
  if (action.pin != nullptr) {
    session_.change(*action.pin, action.bits);
    return;
  }
  // Every call starts at the buffers' first sample, which the host places
  // at the clock, so that a script of any length fits the buffers.
  host::DspInstance& d = dsp();
  d.setBufferClock(d.clock());
  d.process(0, action.samples);
  d.setClock(d.clock() + action.samples);
}

std::vector<std::string> Session::observe(std::int32_t samples) {
  std::vector<std::string> lines;
  for (host::Transcript* transcript : {&dsp().transcript(), &gui().transcript()}) {
    for (const HostCall& call : transcript->calls()) lines.push_back(host::exactText(call));
    transcript->clear();
  }
  for (const PinDescription* out : voltagePins(session_.descriptions(), PinDirection::Output)) {
    if (samples <= 0) break;
    std::ostringstream samplesText;
    samplesText << out->name << ":";
    const std::span<float> buffer = dsp().buffer(out->dspIndex);
    for (std::int32_t i = 0; i < samples && static_cast<std::size_t>(i) < buffer.size(); ++i) {
      samplesText << ' ' << hex(std::bit_cast<std::uint32_t>(buffer[static_cast<std::size_t>(i)]));
    }
    lines.push_back(samplesText.str());
  }
  return lines;
}

std::vector<std::string> Session::run(const Script& script) {
  std::vector<std::string> all = observe();
  for (const Action& action : script) step(action, all);
  return all;
}

void Session::step(const Action& action, std::vector<std::string>& into) {
  perform(action);
  for (std::string& line : observe(action.pin == nullptr ? action.samples : 0)) into.push_back(std::move(line));
}

void Session::reserveTranscripts() {
  for (host::Transcript* transcript : {&dsp().transcript(), &gui().transcript()}) {
    for (int i = 0; i < 4096; ++i) transcript->add({});
    transcript->clear();
  }
}

float ProcessRig::randomSample() {
  return static_cast<float>(std::uniform_real_distribution<double>(-1.0, 1.0)(context_.random()));
}

void ProcessRig::fillInput(std::size_t i) {
  for (float& sample : dsp().buffer(inputs_[i]->dspIndex)) sample = randomSample();
}

void ProcessRig::show(const ProcessCall& call) {
  const host::AllocationPause bookkeeping;
  CallSeen seen{call.offset, call.count, call.allocations, call.slept, {}, {}};
  for (const PinDescription* out : outputs_) {
    const auto buffer = dsp().buffer(out->dspIndex);
    seen.outputs.push_back({out->name, lastStatus(out->dspIndex).value_or(-1), {}});
    for (const float sample : buffer) seen.outputs.back().after.push_back(std::bit_cast<std::uint32_t>(sample));
  }
  for (std::size_t i = 0; i < inputs_.size() && inputsBefore_.size() == inputs_.size(); ++i) {
    const auto buffer = dsp().buffer(inputs_[i]->dspIndex);
    const auto& before = inputsBefore_[i];
    CallSeen::Input input{inputs_[i]->name, digestSamples(before), digestSamples(buffer), -1, 0, 0};
    for (std::size_t s = 0; s < buffer.size() && s < before.size(); ++s) {
      const auto was = std::bit_cast<std::uint32_t>(before[s]), now = std::bit_cast<std::uint32_t>(buffer[s]);
      if (was == now) continue;
      input.changedAt = static_cast<std::int32_t>(s);
      input.was = was;
      input.now = now;
      break;
    }
    seen.inputs.push_back(std::move(input));
  }
  context_.show(ReportKind::Call, callFields(seen));
}

ProcessCall ProcessRig::call(std::int32_t offset, std::int32_t count) {
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    if (streaming_[i]) fillInput(i);
  }
  markOutputs(offset, count);
  inputsBefore_.clear();
  for (const PinDescription* in : inputs_) {
    const auto buffer = dsp().buffer(in->dspIndex);
    inputsBefore_.emplace_back(buffer.begin(), buffer.end());
  }
  return callAsPrepared(offset, count);
}

void ProcessRig::markOutputs(std::int32_t offset, std::int32_t count) {
  for (const PinDescription* out : outputs_) {
    const auto buffer = dsp().buffer(out->dspIndex);
    for (std::size_t s = 0; s < buffer.size(); ++s) {
      const bool inBlock = static_cast<std::int32_t>(s) >= offset && static_cast<std::int32_t>(s) < offset + count;
      buffer[s] = std::bit_cast<float>(inBlock ? kMarkedNaN : kCanary);
    }
  }
}

ProcessCall ProcessRig::callAsPrepared(std::int32_t offset, std::int32_t count) {
  ProcessCall call{offset, count};
  // The buffers start at clock 0 and the clock is the block's offset, so
  // that the clock names the block's first sample, as a host's does.
  dsp().setBufferClock(0);
  dsp().setClock(offset);
  const std::size_t sleeps = dsp().transcript().count(DspHostOpcode::SleepRequest);
  context_.step("process call of " + std::to_string(count) + " samples at offset " + std::to_string(offset));
  {
    host::AllocationCounter counter;
    dsp().process(offset, count);
    call.allocations = counter.allocations();
  }
  call.slept = dsp().transcript().count(DspHostOpcode::SleepRequest) != sleeps;
  return call;
}

ProcessRig::ProcessRig(CheckContext& context, const ProcessCase& arrangement, float rate, std::int32_t blockSize)
    : context_(context),
      session_(context),
      inputs_(voltagePins(context.pins(), PinDirection::Input)),
      outputs_(voltagePins(context.pins(), PinDirection::Output)),
      streaming_(arrangement.streaming) {
  host::watchModuleAllocations(context.library());
  dsp().onHostCall = [this](const HostCall& call) {
    if (call.is(DspHostOpcode::PinStatus)) statuses_[call.index] = call.value;
  };
  auto settings = arrangement.settings;
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    if (!streaming_[i]) settings[inputs_[i]->number] = std::bit_cast<std::uint32_t>(randomSample());
  }
  session_.start(settings, rate, blockSize);
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    if (!streaming_[i]) continue;
    fillInput(i);
    dsp().update(inputs_[i]->dspIndex, static_cast<std::int32_t>(PinStatus::Streaming));
  }
  session_.observe();
}

}  // namespace qym::cli::checks
