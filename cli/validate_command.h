// qymhost validate MODULE...: the interface checks, one child process per
// check; and validate-child, the internal command each such child runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"

namespace qym::cli {

struct ValidateOptions {
  std::vector<std::string> modules;
  std::optional<std::uint64_t> seed;
  int level = 5;
  std::string junit;
  bool junitGiven = false;          // --junit was given (an empty name is an error)
  std::vector<std::string> checks;  // patterns of the checks to run; empty: all
  std::vector<std::string> skips;   // patterns of the checks not to run
  bool listChecks = false;
  bool json = false;
  double timeoutSeconds = 120.0;
  std::uint64_t memoryBytes = std::uint64_t{4} << 30;
  int repeat = 1;          // runs of every check, each with the next seed
  bool randomise = false;  // the checks in an order drawn from the seed
  bool inProcess = false;  // one check in this process, for a debugger
};

Command addValidate(CLI::App& app);
int runValidate(const ValidateOptions& options);
int relayValidate(const std::string& windowsHost, const ValidateOptions& options);
// The usage errors of validate's options, as usage CommandErrors (before a
// Windows module file goes to the relay).
void checkValidateOptions(const ValidateOptions& options);
// "4G", "512M", "65536K" or bytes.
std::uint64_t parseMemoryLimit(const std::string& text);
std::uint64_t parseSeed(const std::string& text);

// validate-child (internal, hidden): the child-process end of one check,
// as the validator starts it.
Command addValidateChild(CLI::App& app);
// Reads the run's secret from standard input and reports to `reportHandle`
// (a file descriptor, or a Windows handle inherited from the parent).
int runValidateChild(const std::string& module, const std::string& check, std::uint64_t seed, int level,
                     std::uintptr_t reportHandle);

}  // namespace qym::cli
