// Checks of process calls.
#include "cli/validate/checks.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "cli/validate/harness.h"
#include "cli/validate/judges.h"
#include "cli/value_text.h"
#include "host/module_allocations.h"

namespace qym::cli::checks {

void checkWritesEverySample(CheckContext& context) { sweep(context, &judgeWritten); }
void checkStaysInBlock(CheckContext& context) { sweep(context, &judgeInBlock); }
void checkInputsUnchanged(CheckContext& context) { sweep(context, &judgeInputs); }
void checkNoAllocation(CheckContext& context) {
  if (!host::watchModuleAllocations(context.library())) {
    context.warn("the module's allocations cannot be watched (" + std::string(host::allocationHookName()) + ")");
  }
  sweep(context, &judgeAllocations);
}
void checkSleepKeepsConstant(CheckContext& context) { sweep(context, &judgeSleep); }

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
  for (const ProcessCase& arrangement : processCases(context)) {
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
        for (const auto& [size, offset] : std::vector<std::pair<std::int32_t, std::int32_t>>{{64, 0}, {17, 3}, {1024, 100}}) {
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
        for (std::size_t s = 0; s < separate[b].size(); ++s) {
          const auto want = std::bit_cast<std::uint32_t>(separate[b][s]);
          const auto got = std::bit_cast<std::uint32_t>(together[b][s]);
          if (want != got) {
            context.fail({outputs[0]->name, static_cast<std::int32_t>(separate[b].size()), -1, static_cast<std::int32_t>(s),
                          "sharing the buffer of " + inputs[shared]->name + " gave " + sampleText(got) + " instead of " +
                              sampleText(want) + " (" + arrangement.label + ")"});
            stopIfFull(context);
            break;
          }
        }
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
  for (const ProcessCase& arrangement : processCases(context)) {
    const std::uint64_t seed = context.random()();
    std::vector<std::int32_t> slices;
    for (std::int32_t done = 0; done < kLength;) {
      const std::int32_t size = std::min(context.randomInt(1, 300), kLength - done);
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
    std::size_t slice = 0;
    for (std::int32_t s = 0; s < kLength; ++s) {
      while (slice < slices.size() && s >= sliceStart + slices[slice]) sliceStart += slices[slice++];
      const auto want = std::bit_cast<std::uint32_t>(whole[static_cast<std::size_t>(s)]);
      const auto got = std::bit_cast<std::uint32_t>(pieces[static_cast<std::size_t>(s)]);
      if (want != got) {
        context.fail({outputs[0]->name, slice < slices.size() ? slices[slice] : -1, sliceStart, s - sliceStart,
                      "in slices the sample is " + sampleText(got) + ", in one block " + sampleText(want) + " (" +
                          arrangement.label + ")"});
        stopIfFull(context);
        break;
      }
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
      const ProcessCase& arrangement = cases[static_cast<std::size_t>(context.randomInt(0, static_cast<std::int32_t>(cases.size()) - 1))];
      context.step("rate " + formatFloat(rate) + " Hz, block size " + std::to_string(blockSize) + ": " + arrangement.label);
      ProcessRig rig(context, arrangement, rate, blockSize);
      for (int i = 0; i < 3; ++i) {
        const std::int32_t count = std::min(context.randomInt(1, blockSize), 4096);
        const ProcessCall call = rig.call(context.randomInt(0, 64), count);
        judgeWritten(context, rig, call);
        judgeInBlock(context, rig, call);
      }
      // A host may change the rate while running.
      rig.dsp().setSampleRate(rate * 2.0F);
      const ProcessCall call = rig.call(0, std::min(blockSize, 4096));
      judgeWritten(context, rig, call);
      stopIfFull(context);
      ++runs;
    }
  }
  context.note(std::to_string(runs) + " rate and block size pairs");
}

}  // namespace qym::cli::checks
