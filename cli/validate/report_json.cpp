// The validator's JSON report: one document with every check of every
// module file and the summary.
#include <algorithm>

#include "cli/json_output.h"
#include "cli/safe_text.h"
#include "cli/validate/report.h"
#include "cli/value_text.h"

namespace qym::cli {
namespace {

Json checkJson(const CheckRun& check, int repeat) {
  Json json;
  json["name"] = check.check;
  json["outcome"] = toString(check.outcome);
  json["repeat"] = repeat;
  json["seed"] = check.seed;
  json["seconds"] = jsonNumber(check.seconds);
  Json findings = Json::array();
  for (const Finding& finding : check.findings) {
    Json one;
    if (!finding.pin.empty()) one["pin"] = validUtf8(finding.pin);
    if (finding.block >= 0) one["block"] = finding.block;
    if (finding.offset >= 0) one["offset"] = finding.offset;
    if (finding.sample >= 0) one["sample"] = finding.sample;
    one["what"] = validUtf8(finding.what);
    findings.push_back(std::move(one));
  }
  json["findings"] = std::move(findings);
  Json warnings = Json::array();
  for (const std::string& warning : check.warnings) warnings.push_back(validUtf8(warning));
  json["warnings"] = std::move(warnings);
  Json notes = Json::array();
  for (const std::string& note : check.notes) notes.push_back(validUtf8(note));
  json["notes"] = std::move(notes);
  if (check.outcome == Outcome::Crashed) {
    json["crash"] = validUtf8(check.crash);
    json["lastStep"] = validUtf8(check.lastStep);
  }
  json["moduleOutput"] = validUtf8(check.moduleOutput);
  json["moduleOutputBytes"] = check.moduleOutputBytes;
  return json;
}

}  // namespace

void writeJson(std::ostream& out, const std::vector<ModuleRun>& modules, const RunDescription& run,
               const Counts& counts) {
  Json json = jsonDocument();
  json["seed"] = run.seed;
  json["level"] = run.level;
  json["repeat"] = run.repeat;
  json["randomise"] = run.randomise;
  json["isolated"] = run.notIsolated.empty();
  if (!run.notIsolated.empty()) json["notIsolated"] = run.notIsolated;
  Json list = Json::array();
  for (const ModuleRun& module : modules) {
    Json one;
    one["file"] = validUtf8(module.path);
    Json checks = Json::array();
    const std::size_t perRepeat = std::max<std::size_t>(module.checks.size() / static_cast<std::size_t>(run.repeat), 1);
    for (std::size_t i = 0; i < module.checks.size(); ++i) {
      checks.push_back(checkJson(module.checks[i], static_cast<int>(i / perRepeat) + 1));
    }
    one["checks"] = std::move(checks);
    list.push_back(std::move(one));
  }
  json["modules"] = std::move(list);
  json["summary"] = {{"checks", counts.total()},
                     {"passed", counts.passed},
                     {"warnings", counts.warnings},
                     {"failed", counts.failed},
                     {"crashed", counts.crashed}};
  printJson(out, json);
}

}  // namespace qym::cli
