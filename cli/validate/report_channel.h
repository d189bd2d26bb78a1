// The line protocol by which a check's child process reports to the
// validator, and the capture of what the module itself prints.
//
// The module runs inside the child and can write to any descriptor the
// child holds, so a report line counts only when it carries the run's
// secret (made by the parent, never on the child's command line), and a
// check is finished only when its last line says how many lines came
// before it and that many did. Anything else on the report channel is the
// module's writing and is shown as its output. The secret keeps out what a
// module writes blindly; a module that reads it out of its own memory can
// still write lines, which is why a check's verdict is the parent's,
// made from the evidence the lines carry (evidence.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cli/validate/evidence.h"
#include "cli/validate/report_line.h"
#include "cli/validate/rules.h"

namespace qym::cli {

// Where a check ended and what it reported; filled by ReportReader and by
// the runner (runner.h).
struct CheckRun {
  std::string check;
  Outcome outcome = Outcome::Passed;
  std::vector<Finding> findings;
  std::vector<std::string> warnings, notes;
  std::string lastStep;                 // where the check was when it ended
  std::string crash;                    // how the child ended, for a crashed check
  std::string moduleOutput;             // what the module printed, up to kModuleOutputKept bytes
  std::uint64_t moduleOutputBytes = 0;  // all it printed
  std::uint64_t seed = 0;               // the run's seed this check was met with
  double seconds = 0.0;
};

// The module's output kept per check; the rest is counted only.
constexpr std::size_t kModuleOutputKept = 16 * 1024;

// 32 hex digits from the system's random source.
std::string makeReportSecret();

// Appends to `run.moduleOutput` up to its cap, counting every byte.
void addModuleOutput(CheckRun& run, std::string_view bytes);

// Reads the report channel as it comes, in pieces of any size, and has
// the check's judges weigh its evidence line by line (evidence.h).
class ReportReader {
 public:
  ReportReader(std::string secret, const CheckDefinition& check, int level)
      : secret_(std::move(secret)),
        evidence_(check.callJudges, check.leastEvidence + check.evidencePerLevel * static_cast<std::size_t>(level)) {}

  void take(std::string_view bytes, CheckRun& run);
  // The end of the channel: an unfinished last line is the module's.
  void finish(CheckRun& run);
  // A done line came whose count matched the report lines before it.
  bool complete() const { return complete_; }

 private:
  void line(std::string_view text, CheckRun& run);

  std::string secret_;
  EvidenceJudge evidence_;
  std::string partial_;
  std::uint64_t lines_ = 0;
  bool complete_ = false;
};

// The child's side: what a check reports, as report lines, one whole
// line per write whichever thread reports.
class ReportWriter {
 public:
  ReportWriter(std::string secret, std::FILE* out) : secret_(std::move(secret)), out_(out) {}
  void write(ReportKind kind, const std::vector<std::string>& fields);
  // The last line: the number of lines before it.
  void done();
  std::FILE* file() const { return out_; }

 private:
  std::string secret_;
  std::FILE* out_;
  std::mutex mutex_;
  std::uint64_t lines_ = 0;
};

}  // namespace qym::cli
