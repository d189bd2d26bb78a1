// The one encoding of the lines a check's child writes to the validator:
// the run's secret, the kind and the fields, separated by tabs, with
// backslash escapes for tabs, line ends and backslashes inside a field.
// Encoding and decoding sit side by side here, and a kind's name and the
// number of fields it needs are defined once, in the table in
// report_line.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qym::cli {

enum class ReportKind {
  // Where the check is (for the account of a crash there).
  Step,
  // Something the child itself found wrong. A module can always make its
  // checks fail, so the child may say so; it can never make one pass.
  Finding,
  Warning,
  Note,
  // The child's own account of how it crashed.
  Crash,
  // What the module did, for the parent to judge (evidence.h): one process
  // call on marked buffers, two runs that must agree, one answer the rule
  // fixes.
  Call,
  Compare,
  Expect,
  // How many pieces of evidence are still to come, said before the module
  // is driven; what was said cannot be taken back.
  Plan,
  // The last line: the number of lines before it.
  Done,
};

const char* toString(ReportKind kind);

struct ReportLine {
  ReportKind kind = ReportKind::Note;
  std::vector<std::string> fields;
};

std::string encodeReport(std::string_view secret, ReportKind kind, const std::vector<std::string>& fields);

// The line (without its line end) decoded, or nothing when it is not one
// of ours: another secret, an unknown kind, fewer fields than its kind needs.
std::optional<ReportLine> decodeReport(std::string_view secret, std::string_view line);

}  // namespace qym::cli
