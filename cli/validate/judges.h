// Judges of one process call made by a ProcessRig: each reports what it
// finds wrong with the call as a finding of the running check.
#pragma once

#include "cli/validate/harness.h"

namespace qym::cli::checks {

// Every sample of the block of every Voltage output was written.
void judgeWritten(CheckContext& context, ProcessRig& rig, const ProcessCall& call);
// Nothing outside the block was written (the canaries are intact).
void judgeInBlock(CheckContext& context, ProcessRig& rig, const ProcessCall& call);
// The input buffers are as they were before the call.
void judgeInputs(CheckContext& context, ProcessRig& rig, const ProcessCall& call);
// The call allocated nothing.
void judgeAllocations(CheckContext& context, ProcessRig& rig, const ProcessCall& call);
// A call that asked to sleep left every output constant and not Streaming.
void judgeSleep(CheckContext& context, ProcessRig& rig, const ProcessCall& call);

}  // namespace qym::cli::checks
