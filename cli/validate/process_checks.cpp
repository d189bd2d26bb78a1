// Checks of process calls.
#include "cli/validate/checks.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "cli/validate/harness.h"
#include "cli/value_text.h"
#include "host/module_allocations.h"

namespace qym::cli::checks {

// The sweeps differ only in the judges the validator applies to the calls
// they show (rules.cpp).
void checkWritesEverySample(CheckContext& context) { sweep(context); }
void checkStaysInBlock(CheckContext& context) { sweep(context); }
void checkInputsUnchanged(CheckContext& context) { sweep(context); }
void checkNoAllocation(CheckContext& context) {
  if (!host::watchModuleAllocations(context.library())) {
    context.warn("the module's allocations cannot be watched (" + std::string(host::allocationHookName()) + ")");
  }
  sweep(context);
}
void checkSleepKeepsConstant(CheckContext& context) { sweep(context); }

// The same buffer as input and output: the output member is pointed at an
// input's buffer, and the result must equal that of separate buffers.
void checkInPlace(CheckContext& context) {
  const auto inputs = voltagePins(context.pins(), PinDirection::Input);
  const auto outputs = voltagePins(context.pins(), PinDirection::Output);
  if (inputs.empty() || outputs.empty()) {
    context.note("no Voltage input and output to share a buffer");
    return;
  }
  std::size_t compared = 0;
  const auto cases = processCases(context);
  std::size_t pairs = 0;
  for (const ProcessCase& arrangement : cases) {
    for (std::size_t shared = 0; shared < inputs.size(); ++shared) pairs += arrangement.streaming[shared] ? 1 : 0;
  }
  context.plan(pairs * 3);  // three blocks each
  for (const ProcessCase& arrangement : cases) {
    for (std::size_t shared = 0; shared < inputs.size(); ++shared) {
      if (!arrangement.streaming[shared]) continue;
      const std::uint64_t seed = context.random()();
      auto runOnce = [&](bool inPlace) {
        context.random().seed(seed);
        ProcessRig rig(context, arrangement);
        host::DspInstance& dsp = rig.dsp();
        const PinDescription* out = dsp.descriptionOf(outputs[0]->dspIndex);
        const std::span<float> sharedBuffer = dsp.buffer(inputs[shared]->dspIndex);
        std::vector<std::vector<float>> results;
        for (const auto& [size, offset] :
             std::vector<std::pair<std::int32_t, std::int32_t>>{{64, 0}, {17, 3}, {1024, 100}}) {
          for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (rig.streaming(i)) rig.fillInput(i);
          }
          if (inPlace && out->properties.variable != nullptr) {
            float* address = sharedBuffer.data();
            std::memcpy(out->properties.variable, &address, sizeof address);
          }
          rig.callAsPrepared(offset, size);
          const std::span<float> result = inPlace ? sharedBuffer : dsp.buffer(outputs[0]->dspIndex);
          results.emplace_back(result.begin() + offset, result.begin() + offset + size);
        }
        return results;
      };
      context.step("separate buffers: " + arrangement.label);
      const auto separate = runOnce(false);
      context.step(outputs[0]->name + " in the buffer of " + inputs[shared]->name + ": " + arrangement.label);
      const auto together = runOnce(true);
      for (std::size_t b = 0; b < separate.size(); ++b) {
        context.compareSamples({outputs[0]->name, static_cast<std::int32_t>(separate[b].size()), -1, -1,
                                "sharing the buffer of " + inputs[shared]->name + " (" + arrangement.label + ")"},
                               separate[b], together[b]);
      }
      ++compared;
    }
  }
  context.note(std::to_string(compared) + " arrangements compared");
}

// One long block against the same samples in slices.
void checkSlicing(CheckContext& context) {
  const auto inputs = voltagePins(context.pins(), PinDirection::Input);
  const auto outputs = voltagePins(context.pins(), PinDirection::Output);
  if (outputs.empty()) {
    context.note("no Voltage outputs to compare");
    return;
  }
  constexpr std::int32_t kLength = 4096;
  constexpr std::int32_t kLongestSlice = 300;
  const auto cases = processCases(context);
  // Every case makes at least this many slices.
  context.plan(cases.size() * static_cast<std::size_t>((kLength + kLongestSlice - 1) / kLongestSlice));
  for (const ProcessCase& arrangement : cases) {
    const std::uint64_t seed = context.random()();
    std::vector<std::int32_t> slices;
    for (std::int32_t done = 0; done < kLength;) {
      const std::int32_t size = std::min(context.randomInt(1, kLongestSlice), kLength - done);
      slices.push_back(size);
      done += size;
    }
    auto render = [&](bool sliced) {
      context.random().seed(seed);
      ProcessRig rig(context, arrangement);
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (rig.streaming(i)) rig.fillInput(i);
      }
      rig.markOutputs(0, kLength);
      if (!sliced) {
        rig.callAsPrepared(0, kLength);
      } else {
        std::int32_t at = 0;
        for (const std::int32_t size : slices) {
          rig.callAsPrepared(at, size);
          at += size;
        }
      }
      const auto buffer = rig.dsp().buffer(outputs[0]->dspIndex);
      return std::vector<float>(buffer.begin(), buffer.begin() + kLength);
    };
    context.step("one block of 4096: " + arrangement.label);
    const auto whole = render(false);
    context.step(std::to_string(slices.size()) + " slices: " + arrangement.label);
    const auto pieces = render(true);
    std::int32_t sliceStart = 0;
    for (const std::int32_t size : slices) {
      const auto from = static_cast<std::size_t>(sliceStart), length = static_cast<std::size_t>(size);
      context.compareSamples({outputs[0]->name, size, sliceStart, -1,
                              "processed in slices, against one block (" + arrangement.label + "),"},
                             std::span(whole).subspan(from, length), std::span(pieces).subspan(from, length));
      sliceStart += size;
    }
  }
}

// Odd and fractional sample rates and block sizes.
void checkRates(CheckContext& context) {
  const float rates[] = {0.5F, 1.0F, 7.5F, 11025.25F, 22050.0F, 44100.5F, 48000.0F, 96000.0F, 192000.0F, 1.0e6F};
  const std::int32_t blockSizes[] = {1, 7, 64, 1000, 4097};
  const auto cases = processCases(context);
  int runs = 0;
  for (const float rate : rates) {
    for (const std::int32_t blockSize : blockSizes) {
      const ProcessCase& arrangement =
          cases[static_cast<std::size_t>(context.randomInt(0, static_cast<std::int32_t>(cases.size()) - 1))];
      context.step("rate " + formatFloat(rate) + " Hz, block size " + std::to_string(blockSize) + ": " +
                   arrangement.label);
      ProcessRig rig(context, arrangement, rate, blockSize);
      for (int i = 0; i < 3; ++i) {
        const std::int32_t count = std::min(context.randomInt(1, blockSize), 4096);
        rig.show(rig.call(context.randomInt(0, 64), count));
      }
      // A host may change the rate while running.
      rig.dsp().setSampleRate(rate * 2.0F);
      rig.show(rig.call(0, std::min(blockSize, 4096)));
      ++runs;
    }
  }
  context.note(std::to_string(runs) + " rate and block size pairs");
}

namespace {

// The list settings (Formula, Calculate, Rounding Mode, ...) a host can set.
std::vector<const PinDescription*> listSettings(CheckContext& context) {
  std::vector<const PinDescription*> lists;
  for (const PinDescription* pin : settablePins(context.pins())) {
    if (pin->dataType() == PinDataType::Enum && host::listEntries(pin->listText).size() > 1) lists.push_back(pin);
  }
  return lists;
}

// Without Voltage outputs the answers to the changes are compared between
// two instances given the same changes.
void compareEventAnswers(CheckContext& context, const std::vector<const PinDescription*>& lists) {
  Script script;
  const Script values = makeScript(context, context.pins(), 12 + 4 * static_cast<std::size_t>(context.level()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    script.push_back(values[i]);
    if (i % 2 == 1) {
      const PinDescription* pin =
          lists[static_cast<std::size_t>(context.randomInt(0, static_cast<std::int32_t>(lists.size()) - 1))];
      const auto entries = static_cast<std::int32_t>(host::listEntries(pin->listText).size());
      script.push_back({pin, static_cast<std::uint32_t>(context.randomInt(0, entries - 1)), 0});
    }
  }
  context.plan(1);
  context.step("list settings changed among other changes, first instance");
  Session first(context);
  first.start();
  const auto expected = first.run(script);
  context.step("the same changes, second instance");
  Session second(context);
  second.start();
  context.compareCalls("a second instance answered the same changes otherwise", expected, second.run(script));
  context.note("no Voltage outputs: " + std::to_string(script.size()) + " changes answered alike twice");
}

}  // namespace

void checkParameterChanges(CheckContext& context) {
  const auto lists = listSettings(context);
  if (lists.empty()) {
    context.note("no list settings to change");
    return;
  }
  const auto inputs = voltagePins(context.pins(), PinDirection::Input);
  const auto outputs = voltagePins(context.pins(), PinDirection::Output);
  if (outputs.empty()) {
    compareEventAnswers(context, lists);
    return;
  }
  // Every input streams; a setting changes between two calls, and the
  // next call must compute what an instance started with the new settings
  // computes from the same samples.
  ProcessCase streaming{{}, std::vector<bool>(inputs.size(), true), "every input streaming"};
  context.step("setting up: " + streaming.label);
  ProcessRig running(context, streaming);
  std::map<std::int32_t, std::uint32_t> settings;
  const int changes = 6 * context.level();
  context.plan(static_cast<std::size_t>(changes) * outputs.size());
  for (int change = 0; change < changes; ++change) {
    const PinDescription* pin =
        lists[static_cast<std::size_t>(context.randomInt(0, static_cast<std::int32_t>(lists.size()) - 1))];
    const auto entries = host::listEntries(pin->listText);
    const auto entry = static_cast<std::uint32_t>(context.randomInt(0, static_cast<std::int32_t>(entries.size()) - 1));
    settings[pin->number] = entry;
    const std::string label =
        pin->name + " \"" + entries[entry] + "\" while streaming (change " + std::to_string(change + 1) + ")";
    const std::int32_t block = context.randomInt(1, 512);
    context.step(label);
    running.session().host().change(*pin, entry);
    for (std::size_t i = 0; i < inputs.size(); ++i) running.fillInput(i);
    running.markOutputs(0, block);
    running.callAsPrepared(0, block);

    context.step("an instance started with " + pin->name + " \"" + entries[entry] + "\"");
    ProcessRig fresh(context, {settings, streaming.streaming, ""});
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const auto from = running.dsp().buffer(inputs[i]->dspIndex);
      std::copy(from.begin(), from.end(), fresh.dsp().buffer(inputs[i]->dspIndex).begin());
    }
    fresh.markOutputs(0, block);
    fresh.callAsPrepared(0, block);
    for (const PinDescription* out : outputs) {
      const auto got = running.dsp().buffer(out->dspIndex).first(static_cast<std::size_t>(block));
      const auto want = fresh.dsp().buffer(out->dspIndex).first(static_cast<std::size_t>(block));
      context.compareSamples({out->name, block, 0, -1, "after " + label + ", against an instance started so, it"}, want,
                             got);
    }
  }
  context.note(std::to_string(changes) + " changes while streaming");
}

}  // namespace qym::cli::checks
