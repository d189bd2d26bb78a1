// Runs one check of the validator in a child process (child_process.h) and
// judges how it ended: a forked copy natively, in a user and PID namespace
// of its own where the kernel allows it (so that the module can signal no
// process outside, this one included); a child process of this same program
// on Windows (subcommand validate-child). Everything the child starts is
// ended with the check; it has a time and a memory limit (a stopped child
// runs out of time); what the module prints is kept apart from the reports
// (report_channel.h). A check passes only on a complete report from a child
// that then ended normally.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/validate/report_channel.h"
#include "cli/validate/rules.h"

namespace qym::cli {

struct ChildLimits {
  double timeoutSeconds = 120.0;
  std::uint64_t memoryBytes = std::uint64_t{4} << 30;
};

CheckRun runCheckInChild(const std::string& module, const CheckDefinition& check, std::uint64_t seed, int level,
                         const ChildLimits& limits);

// Runs the check in this process (for a debugger): no limits, the module's
// output goes where this program's goes.
CheckRun runCheckInProcess(const std::string& module, const CheckDefinition& check, std::uint64_t seed, int level);

// The child's side: runs `check` on `module`, writing every report to `out`.
void runCheckHere(const std::string& module, const CheckDefinition& check, std::uint64_t seed, int level,
                  ReportWriter& out);

// Empty when each check's child runs isolated as above, else why not (for
// the report: a module could then stop or end the validator).
std::string checksNotIsolated();

// Ends the current check's child and everything it started (for a signal
// handler: async-signal-safe natively).
void endRunningChild();

}  // namespace qym::cli
