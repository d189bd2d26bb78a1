// The judges of one process call, applied by the validator to what the
// check's child saw (evidence.h): each gives the first thing it finds
// wrong with the call, or nothing.
#pragma once

#include <optional>

#include "cli/validate/evidence.h"

namespace qym::cli {

// Every sample of the block of every Voltage output was written.
std::optional<Finding> judgeWritten(const CallSeen& call);
// Nothing outside the block was written (the canaries are intact).
std::optional<Finding> judgeInBlock(const CallSeen& call);
// The input buffers are as they were before the call.
std::optional<Finding> judgeInputs(const CallSeen& call);
// The call allocated nothing.
std::optional<Finding> judgeAllocations(const CallSeen& call);
// A call that asked to sleep left every output constant and not Streaming.
std::optional<Finding> judgeSleep(const CallSeen& call);

}  // namespace qym::cli
