// Runs one check of the validator in a child process and reads back what it
// found: fork natively, a child process of this same program on Windows
// (subcommand validate-child). A child that dies, or outlives the time
// given, makes the check "crashed", with the last step it reported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/validate/rules.h"

namespace qym::cli {

struct CheckRun {
  std::string check;
  Outcome outcome = Outcome::Passed;
  std::vector<Finding> findings;
  std::vector<std::string> warnings, notes;
  std::string lastStep;  // where the check was when it ended
  std::string crash;     // how the child ended, for a crashed check
  double seconds = 0.0;
};

CheckRun runCheckInChild(const std::string& module, const CheckDefinition& check, std::uint64_t seed, int level,
                         double timeoutSeconds);

// The child's side: runs `check` on `module`, writing every report as one
// line to `out`.
void runCheckHere(const std::string& module, const CheckDefinition& check, std::uint64_t seed, int level,
                  std::FILE* out);

}  // namespace qym::cli
