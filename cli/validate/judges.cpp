#include "cli/validate/judges.h"

#include "cli/validate/harness.h"
#include "host/module_allocations.h"

namespace qym::cli {

using checks::sampleText;

std::optional<Finding> judgeWritten(const CallSeen& call) {
  for (const CallSeen::Output& out : call.outputs) {
    for (std::int32_t i = 0; i < call.count; ++i) {
      const auto at = static_cast<std::size_t>(call.offset + i);
      if (at >= out.after.size() || out.after[at] == kMarkedNaN) {
        return Finding{out.pin, call.count, call.offset, i, "the sample was not written (still the marked NaN)"};
      }
    }
  }
  return std::nullopt;
}

std::optional<Finding> judgeInBlock(const CallSeen& call) {
  for (const CallSeen::Output& out : call.outputs) {
    for (std::size_t s = 0; s < out.after.size(); ++s) {
      const auto at = static_cast<std::int32_t>(s);
      if (at >= call.offset && at < call.offset + call.count) continue;
      if (out.after[s] != kCanary) {
        return Finding{out.pin, call.count, call.offset, at - call.offset,
                       "written outside the block (" +
                           (at < call.offset ? std::to_string(call.offset - at) + " before it"
                                             : std::to_string(at - call.offset - call.count + 1) + " past it") +
                           "): " + sampleText(out.after[s])};
      }
    }
  }
  return std::nullopt;
}

std::optional<Finding> judgeInputs(const CallSeen& call) {
  for (const CallSeen::Input& in : call.inputs) {
    if (in.before == in.after) continue;
    if (in.changedAt < 0) return Finding{in.pin, call.count, call.offset, -1, "the input buffer was changed"};
    return Finding{in.pin, call.count, call.offset, in.changedAt - call.offset,
                   "the input buffer was changed from " + sampleText(in.was) + " to " + sampleText(in.now)};
  }
  return std::nullopt;
}

std::optional<Finding> judgeAllocations(const CallSeen& call) {
  if (call.allocations <= 0) return std::nullopt;
  return Finding{"", call.count, call.offset, -1,
                 std::to_string(call.allocations) + " heap allocations inside the process call (" +
                     host::allocationHookName() + ")"};
}

std::optional<Finding> judgeSleep(const CallSeen& call) {
  if (!call.slept) return std::nullopt;
  for (const CallSeen::Output& out : call.outputs) {
    const auto first = static_cast<std::size_t>(call.offset);
    for (std::int32_t i = 1; i < call.count && first + static_cast<std::size_t>(i) < out.after.size(); ++i) {
      const std::uint32_t bits = out.after[first + static_cast<std::size_t>(i)];
      if (bits != out.after[first]) {
        return Finding{out.pin, call.count, call.offset, i,
                       "asked to sleep with an output that is not constant: " + sampleText(bits) + " after " +
                           sampleText(out.after[first])};
      }
    }
    if (out.lastStatus == static_cast<std::int32_t>(PinStatus::Streaming)) {
      return Finding{out.pin, call.count, call.offset, -1,
                     "asked to sleep while its last status report says Streaming"};
    }
  }
  return std::nullopt;
}

}  // namespace qym::cli
