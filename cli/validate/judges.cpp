#include "cli/validate/judges.h"

#include <bit>

#include "host/module_allocations.h"

namespace qym::cli::checks {

void judgeWritten(CheckContext& context, ProcessRig& rig, const ProcessCall& call) {
  for (const PinDescription* out : rig.outputs()) {
    const auto buffer = rig.dsp().buffer(out->dspIndex);
    for (std::int32_t i = 0; i < call.count; ++i) {
      if (std::bit_cast<std::uint32_t>(buffer[static_cast<std::size_t>(call.offset + i)]) == kMarkedNaN) {
        context.fail({out->name, call.count, call.offset, i, "the sample was not written (still the marked NaN)"});
        return;
      }
    }
  }
}

void judgeInBlock(CheckContext& context, ProcessRig& rig, const ProcessCall& call) {
  for (const PinDescription* out : rig.outputs()) {
    const auto buffer = rig.dsp().buffer(out->dspIndex);
    for (std::size_t s = 0; s < buffer.size(); ++s) {
      const auto at = static_cast<std::int32_t>(s);
      if (at >= call.offset && at < call.offset + call.count) continue;
      const auto bits = std::bit_cast<std::uint32_t>(buffer[s]);
      if (bits != kCanary) {
        context.fail({out->name, call.count, call.offset, at - call.offset,
                      "written outside the block (" +
                          (at < call.offset ? std::to_string(call.offset - at) + " before it"
                                            : std::to_string(at - call.offset - call.count + 1) + " past it") +
                          "): " + sampleText(bits)});
        return;
      }
    }
  }
}

void judgeInputs(CheckContext& context, ProcessRig& rig, const ProcessCall& call) {
  for (std::size_t i = 0; i < rig.inputs().size(); ++i) {
    const auto buffer = rig.dsp().buffer(rig.inputs()[i]->dspIndex);
    const auto& before = rig.inputsBefore()[i];
    for (std::size_t s = 0; s < buffer.size(); ++s) {
      if (std::bit_cast<std::uint32_t>(buffer[s]) != std::bit_cast<std::uint32_t>(before[s])) {
        context.fail({rig.inputs()[i]->name, call.count, call.offset, static_cast<std::int32_t>(s) - call.offset,
                      "the input buffer was changed from " + sampleText(std::bit_cast<std::uint32_t>(before[s])) +
                          " to " + sampleText(std::bit_cast<std::uint32_t>(buffer[s]))});
        return;
      }
    }
  }
}

void judgeAllocations(CheckContext& context, ProcessRig&, const ProcessCall& call) {
  if (call.allocations > 0) {
    context.fail({"", call.count, call.offset, -1,
                  std::to_string(call.allocations) + " heap allocations inside the process call (" +
                      host::allocationHookName() + ")"});
  }
}

void judgeSleep(CheckContext& context, ProcessRig& rig, const ProcessCall& call) {
  if (!call.slept) return;
  for (const PinDescription* out : rig.outputs()) {
    const auto buffer = rig.dsp().buffer(out->dspIndex);
    for (std::int32_t i = 1; i < call.count; ++i) {
      const auto first = std::bit_cast<std::uint32_t>(buffer[static_cast<std::size_t>(call.offset)]);
      const auto bits = std::bit_cast<std::uint32_t>(buffer[static_cast<std::size_t>(call.offset + i)]);
      if (bits != first) {
        context.fail({out->name, call.count, call.offset, i,
                      "asked to sleep with an output that is not constant: " + sampleText(bits) + " after " +
                          sampleText(first)});
        return;
      }
    }
    if (rig.lastStatus(out->dspIndex) == static_cast<std::int32_t>(PinStatus::Streaming)) {
      context.fail(
          {out->name, call.count, call.offset, -1, "asked to sleep while its last status report says Streaming"});
      return;
    }
  }
}

}  // namespace qym::cli::checks
