// The validator's reports of a run: the text for a terminal as each check
// ends and the summary (report_text.cpp), one JSON document
// (report_json.cpp) and a JUnit XML file (report_junit.cpp).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cli/validate/report_channel.h"

namespace qym::cli {

// Every check run on one module file, repeats one after the other.
struct ModuleRun {
  std::string path;
  std::vector<CheckRun> checks;
};

struct Counts {
  int passed = 0, warnings = 0, failed = 0, crashed = 0;
  int total() const { return passed + warnings + failed + crashed; }
  void add(Outcome outcome) {
    switch (outcome) {
      case Outcome::Passed: ++passed; break;
      case Outcome::Warning: ++warnings; break;
      case Outcome::Failed: ++failed; break;
      case Outcome::Crashed: ++crashed; break;
    }
  }
};

// What the reports say of the run as a whole.
struct RunDescription {
  std::uint64_t seed = 0;
  int level = 0;
  int repeat = 1;
  bool randomise = false;
  // Why the checks' children could stop or end the validator (runner.h); empty when they cannot.
  std::string notIsolated;
};

// One check's line, its findings, warnings and what the module printed.
void printCheck(std::ostream& out, const CheckRun& run);
// The closing line with the counts (and how to meet the same cases again).
void printSummary(std::ostream& out, const std::vector<ModuleRun>& modules, const RunDescription& run,
                  const Counts& counts);

void writeJson(std::ostream& out, const std::vector<ModuleRun>& modules, const RunDescription& run,
               const Counts& counts);

// Throws CommandError when `file` cannot be written.
void writeJunit(const std::string& file, const std::vector<ModuleRun>& modules, const RunDescription& run);

}  // namespace qym::cli
