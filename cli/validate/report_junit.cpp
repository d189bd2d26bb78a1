// The validator's JUnit XML report: a test suite per module file, a test
// case per check run, failures and crashes with their findings, the rule
// and the seed, and what the module printed.
#include <algorithm>
#include <fstream>

#include "cli/cli_config.h"
#include "cli/command_error.h"
#include "cli/safe_text.h"
#include "cli/validate/report.h"
#include "cli/validate/rules.h"
#include "cli/value_text.h"
#include "host/windows_text.h"

namespace qym::cli {
namespace {

std::string moduleOutputText(const CheckRun& check) {
  std::string text = check.moduleOutput;
  if (check.moduleOutputBytes > check.moduleOutput.size()) {
    text += "\n[" + std::to_string(check.moduleOutputBytes - check.moduleOutput.size()) + " more bytes not kept]";
  }
  return text;
}

std::string caseName(const CheckRun& check, int repeat, int repeats) {
  return repeats > 1 ? check.check + " (repeat " + std::to_string(repeat) + ")" : check.check;
}

}  // namespace

void writeJunit(const std::string& file, const std::vector<ModuleRun>& modules, const RunDescription& run) {
  std::ofstream out(host::pathFromUtf8(file), std::ios::binary);
  if (!out) throw CommandError("cannot write " + file);
  Counts all;
  for (const ModuleRun& module : modules) {
    for (const CheckRun& check : module.checks) all.add(check.outcome);
  }
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out << "<testsuites name=\"qymhost validate\" tests=\"" << all.total() << "\" failures=\"" << all.failed
      << "\" errors=\"" << all.crashed << "\">\n";
  for (const ModuleRun& module : modules) {
    Counts counts;
    double seconds = 0.0;
    for (const CheckRun& check : module.checks) {
      counts.add(check.outcome);
      seconds += check.seconds;
    }
    out << "  <testsuite name=\"" << xmlEscape(module.path) << "\" tests=\"" << counts.total() << "\" failures=\""
        << counts.failed << "\" errors=\"" << counts.crashed << "\" skipped=\"0\" time=\"" << formatFixed(seconds, 3)
        << "\">\n";
    out << "    <properties><property name=\"qymhost\" value=\"" << kVersion << "\"/><property name=\"seed\" value=\""
        << run.seed << "\"/><property name=\"level\" value=\"" << run.level << "\"/><property name=\"repeat\" value=\""
        << run.repeat << "\"/></properties>\n";
    const std::size_t perRepeat = module.checks.size() / static_cast<std::size_t>(run.repeat);
    for (std::size_t i = 0; i < module.checks.size(); ++i) {
      const CheckRun& check = module.checks[i];
      const CheckDefinition* definition = findCheck(check.check);
      const int repeat = static_cast<int>(i / std::max<std::size_t>(perRepeat, 1)) + 1;
      out << "    <testcase classname=\"" << xmlEscape(host::utf8FromPath(host::pathFromUtf8(module.path).filename()))
          << "\" name=\"" << xmlEscape(caseName(check, repeat, run.repeat)) << "\" time=\""
          << formatFixed(check.seconds, 3) << "\">\n";
      std::string details;
      for (const Finding& finding : check.findings) details += describe(finding) + "\n";
      if (check.outcome == Outcome::Failed) {
        out << "      <failure message=\"" << xmlEscape(describe(check.findings.front())) << "\">"
            << xmlEscape(details + "rule: " + (definition ? definition->rule : "") +
                         "\nseed: " + std::to_string(check.seed))
            << "</failure>\n";
      } else if (check.outcome == Outcome::Crashed) {
        out << "      <error message=\"" << xmlEscape(check.crash) << "\">"
            << xmlEscape(details + "last step: " + check.lastStep + "\nseed: " + std::to_string(check.seed))
            << "</error>\n";
      }
      if (!check.warnings.empty() || !check.notes.empty()) {
        std::string text;
        for (const std::string& warning : check.warnings) text += "warning: " + warning + "\n";
        for (const std::string& note : check.notes) text += "note: " + note + "\n";
        out << "      <system-out>" << xmlEscape(text) << "</system-out>\n";
      }
      if (check.moduleOutputBytes > 0)
        out << "      <system-err>" << xmlEscape(moduleOutputText(check)) << "</system-err>\n";
      out << "    </testcase>\n";
    }
    out << "  </testsuite>\n";
  }
  out << "</testsuites>\n";
  if (!out) throw CommandError("cannot write " + file);
}

}  // namespace qym::cli
