#include "cli/validate/report_line.h"

#include <algorithm>

namespace qym::cli {
namespace {

struct KindSpelling {
  ReportKind kind;
  const char* name;
  std::size_t leastFields;
};

// Every kind once: its name on the wire and the fields it cannot do without.
constexpr KindSpelling kKinds[] = {
    {ReportKind::Step, "step", 1},       {ReportKind::Finding, "finding", 5}, {ReportKind::Warning, "warning", 1},
    {ReportKind::Note, "note", 1},       {ReportKind::Crash, "crash", 1},     {ReportKind::Call, "call", 6},
    {ReportKind::Compare, "compare", 2}, {ReportKind::Expect, "expect", 7},   {ReportKind::Plan, "plan", 1},
    {ReportKind::Done, "done", 1},
};

const KindSpelling* spellingOf(ReportKind kind) {
  for (const KindSpelling& spelling : kKinds) {
    if (spelling.kind == kind) return &spelling;
  }
  return nullptr;
}

const KindSpelling* spellingNamed(std::string_view name) {
  for (const KindSpelling& spelling : kKinds) {
    if (name == spelling.name) return &spelling;
  }
  return nullptr;
}

void appendEscaped(std::string& line, std::string_view field) {
  while (!field.empty()) {
    // The run up to the next character to escape goes as it is.
    const std::size_t plain = std::min(field.find_first_of("\\\t\n\r"), field.size());
    line.append(field.substr(0, plain));
    if (plain == field.size()) return;
    switch (field[plain]) {
      case '\\': line += "\\\\"; break;
      case '\t': line += "\\t"; break;
      case '\n': line += "\\n"; break;
      default: line += "\\r"; break;
    }
    field.remove_prefix(plain + 1);
  }
}

std::vector<std::string> splitFields(std::string_view text) {
  std::vector<std::string> fields(1);
  while (!text.empty()) {
    // The run up to the next tab or escape goes as it is.
    const std::size_t plain = std::min(text.find_first_of("\t\\"), text.size());
    fields.back().append(text.substr(0, plain));
    if (plain == text.size()) break;
    if (text[plain] == '\t') {
      fields.emplace_back();
      text.remove_prefix(plain + 1);
    } else if (plain + 1 < text.size()) {
      const char next = text[plain + 1];
      fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
      text.remove_prefix(plain + 2);
    } else {
      fields.back() += '\\';  // a backslash that ends the line stands for itself
      text.remove_prefix(plain + 1);
    }
  }
  return fields;
}

}  // namespace

const char* toString(ReportKind kind) {
  const KindSpelling* spelling = spellingOf(kind);
  return spelling != nullptr ? spelling->name : "?";
}

std::string encodeReport(std::string_view secret, ReportKind kind, const std::vector<std::string>& fields) {
  std::string line(secret);
  line += '\t';
  line += toString(kind);
  for (const std::string& field : fields) {
    line += '\t';
    appendEscaped(line, field);
  }
  return line + '\n';
}

std::optional<ReportLine> decodeReport(std::string_view secret, std::string_view line) {
  if (secret.empty() || line.size() <= secret.size() || line.substr(0, secret.size()) != secret ||
      line[secret.size()] != '\t') {
    return std::nullopt;
  }
  std::vector<std::string> fields = splitFields(line.substr(secret.size() + 1));
  const KindSpelling* spelling = spellingNamed(fields.front());
  if (spelling == nullptr || fields.size() - 1 < spelling->leastFields) return std::nullopt;
  fields.erase(fields.begin());
  return ReportLine{spelling->kind, std::move(fields)};
}

}  // namespace qym::cli
