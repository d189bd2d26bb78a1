// The validator's text report: a line per check as it ends, with its
// findings, warnings and what the module printed, and the summary.
#include <algorithm>

#include "cli/safe_text.h"
#include "cli/validate/report.h"

namespace qym::cli {
namespace {

// Findings shown per check in the table; JSON and JUnit carry them all.
constexpr std::size_t kFindingsShown = 5;
// Lines of the module's output shown per check in the table.
constexpr std::size_t kOutputLinesShown = 8;

void printModuleOutput(std::ostream& out, const CheckRun& run) {
  if (run.moduleOutputBytes == 0) return;
  out << "             module output (" << run.moduleOutputBytes << " bytes):\n";
  const std::string text = printableText(run.moduleOutput);
  std::size_t shown = 0, at = 0;
  while (at < text.size() && shown < kOutputLinesShown) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    if (line.size() > 160) line = line.substr(0, 160) + " ...";
    out << "             | " << line << '\n';
    ++shown;
    at = end + 1;
  }
  if (at < text.size() || run.moduleOutputBytes > run.moduleOutput.size()) out << "             | ...\n";
}

}  // namespace

void printCheck(std::ostream& out, const CheckRun& run) {
  static const char* const kLabels[] = {"passed ", "warning", "FAILED ", "CRASHED"};
  std::string summary;
  if (run.outcome == Outcome::Crashed) {
    summary = run.crash + (run.lastStep.empty() ? "" : ", during: " + run.lastStep);
  } else if (!run.notes.empty()) {
    summary = run.notes.back();
  }
  out << "  " << kLabels[static_cast<int>(run.outcome)] << "  " << run.check;
  if (!summary.empty()) out << "  (" << printableText(summary) << ")";
  out << '\n';
  for (std::size_t i = 0; i < run.findings.size() && i < kFindingsShown; ++i) {
    out << "             - " << printableText(describe(run.findings[i])) << '\n';
  }
  if (run.findings.size() > kFindingsShown) {
    out << "             - and " << run.findings.size() - kFindingsShown << " more\n";
  }
  for (const std::string& warning : run.warnings) out << "             ! " << printableText(warning) << '\n';
  printModuleOutput(out, run);
  out.flush();
}

void printSummary(std::ostream& out, const std::vector<ModuleRun>& modules, const RunDescription& run,
                  const Counts& counts) {
  out << "\n"
      << modules.size() << (modules.size() == 1 ? " module, " : " modules, ") << counts.total() / run.repeat
      << " checks";
  if (run.repeat > 1) out << " run " << run.repeat << " times";
  out << ": " << counts.passed << " passed, " << counts.warnings << " warnings, " << counts.failed << " failed, "
      << counts.crashed << " crashed\n";
  if (counts.failed + counts.crashed > 0) out << "run again with --seed " << run.seed << " to meet the same cases\n";
}

}  // namespace qym::cli
