// qymhost validate: every check on every module file, one child process per
// check, a line per check as it finishes, and a summary whose counts are
// the exit status's.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

#include "cli/command_error.h"
#include "cli/commands.h"
#include "cli/json_writer.h"
#include "cli/module_loading.h"
#include "cli/module_shape.h"
#include "cli/text_table.h"
#include "cli/validate/rules.h"
#include "cli/validate/runner.h"
#include "cli/value_text.h"

namespace qym::cli {
namespace {

// Findings shown per check in the table; JSON and JUnit carry them all.
constexpr std::size_t kFindingsShown = 5;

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

std::string xmlEscape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') {
          out += ' ';
        } else {
          out += c;
        }
    }
  }
  return out;
}

void writeJunit(const std::string& file, const std::vector<ModuleRun>& modules, std::uint64_t seed, int level) {
  std::ofstream out(file);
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
    out << "    <properties><property name=\"seed\" value=\"" << seed << "\"/><property name=\"level\" value=\"" << level
        << "\"/></properties>\n";
    for (const CheckRun& check : module.checks) {
      const CheckDefinition* definition = findCheck(check.check);
      out << "    <testcase classname=\"" << xmlEscape(std::filesystem::path(module.path).filename().string())
          << "\" name=\"" << xmlEscape(check.check) << "\" time=\"" << formatFixed(check.seconds, 3) << "\">\n";
      std::string details;
      for (const Finding& finding : check.findings) details += describe(finding) + "\n";
      if (check.outcome == Outcome::Failed) {
        out << "      <failure message=\"" << xmlEscape(describe(check.findings.front())) << "\">"
            << xmlEscape(details + "rule: " + (definition ? definition->rule : "")) << "</failure>\n";
      } else if (check.outcome == Outcome::Crashed) {
        out << "      <error message=\"" << xmlEscape(check.crash) << "\">"
            << xmlEscape(details + "last step: " + check.lastStep) << "</error>\n";
      }
      if (!check.warnings.empty() || !check.notes.empty()) {
        std::string text;
        for (const std::string& warning : check.warnings) text += "warning: " + warning + "\n";
        for (const std::string& note : check.notes) text += "note: " + note + "\n";
        out << "      <system-out>" << xmlEscape(text) << "</system-out>\n";
      }
      out << "    </testcase>\n";
    }
    out << "  </testsuite>\n";
  }
  out << "</testsuites>\n";
  if (!out) throw CommandError("cannot write " + file);
}

void printCheck(const CheckRun& run) {
  static const char* const kLabels[] = {"passed ", "warning", "FAILED ", "CRASHED"};
  std::string summary;
  if (run.outcome == Outcome::Crashed) {
    summary = run.crash + (run.lastStep.empty() ? "" : ", during: " + run.lastStep);
  } else if (!run.notes.empty()) {
    summary = run.notes.back();
  }
  std::cout << "  " << kLabels[static_cast<int>(run.outcome)] << "  " << run.check;
  if (!summary.empty()) std::cout << "  (" << summary << ")";
  std::cout << '\n';
  for (std::size_t i = 0; i < run.findings.size() && i < kFindingsShown; ++i) {
    std::cout << "             - " << describe(run.findings[i]) << '\n';
  }
  if (run.findings.size() > kFindingsShown) {
    std::cout << "             - and " << run.findings.size() - kFindingsShown << " more\n";
  }
  for (const std::string& warning : run.warnings) std::cout << "             ! " << warning << '\n';
  std::cout.flush();
}

void writeJson(const std::vector<ModuleRun>& modules, std::uint64_t seed, int level, const Counts& counts) {
  JsonWriter json(std::cout);
  json.beginObject();
  json.key("seed").value(std::to_string(seed));
  json.key("level").value(level);
  json.key("modules").beginArray();
  for (const ModuleRun& module : modules) {
    json.beginObject();
    json.key("file").value(module.path);
    json.key("checks").beginArray();
    for (const CheckRun& check : module.checks) {
      json.beginObject();
      json.key("name").value(check.check);
      json.key("outcome").value(toString(check.outcome));
      json.key("seconds").value(check.seconds);
      json.key("findings").beginArray();
      for (const Finding& finding : check.findings) {
        json.beginObject();
        if (!finding.pin.empty()) json.key("pin").value(finding.pin);
        if (finding.block >= 0) json.key("block").value(finding.block);
        if (finding.offset >= 0) json.key("offset").value(finding.offset);
        if (finding.sample >= 0) json.key("sample").value(finding.sample);
        json.key("what").value(finding.what);
        json.endObject();
      }
      json.endArray();
      json.key("warnings").beginArray();
      for (const std::string& warning : check.warnings) json.value(warning);
      json.endArray();
      if (check.outcome == Outcome::Crashed) {
        json.key("crash").value(check.crash);
        json.key("lastStep").value(check.lastStep);
      }
      json.endObject();
    }
    json.endArray();
    json.endObject();
  }
  json.endArray();
  json.key("summary").beginObject();
  json.key("checks").value(counts.total());
  json.key("passed").value(counts.passed);
  json.key("warnings").value(counts.warnings);
  json.key("failed").value(counts.failed);
  json.key("crashed").value(counts.crashed);
  json.endObject();
  json.endObject();
}

}  // namespace

int runValidate(const ValidateOptions& options) {
  if (options.listChecks) {
    TextTable table({"check", "rule"});
    for (const CheckDefinition& check : allChecks()) table.addRow({check.name, check.rule});
    table.print(std::cout);
    return 0;
  }
  std::vector<const CheckDefinition*> checks;
  for (const std::string& name : options.checks) {
    const CheckDefinition* check = findCheck(name);
    if (check == nullptr) throw CommandError("no check named " + name + " (see qymhost validate --list)", 2);
    checks.push_back(check);
  }
  if (checks.empty()) {
    for (const CheckDefinition& check : allChecks()) checks.push_back(&check);
  }
  const std::uint64_t seed = options.seed.value_or(
      (static_cast<std::uint64_t>(std::random_device{}()) << 20) ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count() & 0xFFFFF));

  if (!options.json) {
    std::cout << "qymhost validate: seed " << seed << " (repeat with --seed " << seed << "), level " << options.level
              << '\n';
  }
  std::vector<ModuleRun> modules;
  Counts counts;
  for (const std::string& argument : options.modules) {
    ModuleRun module{resolveModulePath(argument), {}};
    if (!options.json) std::cout << '\n' << module.path << '\n';
    for (const CheckDefinition* check : checks) {
      CheckRun run = runCheckInChild(module.path, *check, checkSeed(seed, check->name), options.level, options.timeoutSeconds);
      counts.add(run.outcome);
      if (!options.json) printCheck(run);
      module.checks.push_back(std::move(run));
    }
    modules.push_back(std::move(module));
  }
  if (options.json) {
    writeJson(modules, seed, options.level, counts);
  } else {
    std::cout << "\n" << modules.size() << (modules.size() == 1 ? " module, " : " modules, ") << counts.total()
              << " checks: " << counts.passed << " passed, " << counts.warnings << " warnings, " << counts.failed
              << " failed, " << counts.crashed << " crashed\n";
    if (counts.failed + counts.crashed > 0) std::cout << "run again with --seed " << seed << " to meet the same cases\n";
  }
  if (!options.junit.empty()) writeJunit(options.junit, modules, seed, options.level);
  return counts.failed + counts.crashed == 0 ? 0 : 1;
}

}  // namespace qym::cli
