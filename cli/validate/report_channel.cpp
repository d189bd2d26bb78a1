#include "cli/validate/report_channel.h"

#include <random>

namespace qym::cli {
namespace {

// A partial line longer than this is not ours: ours are short.
constexpr std::size_t kLongestReport = 1 << 20;

std::vector<std::string> decodeFields(std::string_view line) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\' && i + 1 < line.size()) {
      const char next = line[++i];
      fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::int32_t toInt(const std::string& text) {
  try {
    return static_cast<std::int32_t>(std::stol(text));
  } catch (...) {
    return -1;
  }
}

}  // namespace

std::string makeReportSecret() {
  std::random_device source;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string secret;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = source();
    for (int d = 0; d < 8; ++d, word >>= 4) secret += kDigits[word & 15U];
  }
  return secret;
}

std::string encodeReport(std::string_view secret, std::string_view kind, const std::vector<std::string>& fields) {
  std::string line(secret);
  line += '\t';
  line += kind;
  for (const std::string& field : fields) {
    line += '\t';
    for (const char c : field) {
      switch (c) {
        case '\\': line += "\\\\"; break;
        case '\t': line += "\\t"; break;
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        default: line += c;
      }
    }
  }
  return line + '\n';
}

void addModuleOutput(CheckRun& run, std::string_view bytes) {
  run.moduleOutputBytes += bytes.size();
  const std::size_t room = kModuleOutputKept - std::min(run.moduleOutput.size(), kModuleOutputKept);
  run.moduleOutput.append(bytes.substr(0, room));
}

void ReportReader::take(std::string_view bytes, CheckRun& run) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      partial_.append(bytes);
      if (partial_.size() > kLongestReport) {
        addModuleOutput(run, partial_);
        partial_.clear();
      }
      return;
    }
    partial_.append(bytes.substr(0, end));
    line(partial_, run);
    partial_.clear();
    bytes.remove_prefix(end + 1);
  }
}

void ReportReader::finish(CheckRun& run) {
  if (!partial_.empty()) addModuleOutput(run, partial_);
  partial_.clear();
}

void ReportReader::line(std::string_view text, CheckRun& run) {
  const bool ours =
      text.size() > secret_.size() && text.substr(0, secret_.size()) == secret_ && text[secret_.size()] == '\t';
  if (!ours || complete_) {
    addModuleOutput(run, text);
    addModuleOutput(run, "\n");
    return;
  }
  const auto fields = decodeFields(text.substr(secret_.size() + 1));
  const std::string& kind = fields[0];
  if (kind == "done") {
    complete_ = fields.size() > 1 && fields[1] == std::to_string(lines_);
    if (!complete_) run.crash = "the check's report was incomplete";
    return;
  }
  ++lines_;
  if (kind == "step" && fields.size() > 1) {
    run.lastStep = fields[1];
  } else if (kind == "finding" && fields.size() > 5) {
    run.findings.push_back({fields[1], toInt(fields[2]), toInt(fields[3]), toInt(fields[4]), fields[5]});
  } else if (kind == "warning" && fields.size() > 1) {
    run.warnings.push_back(fields[1]);
  } else if (kind == "note" && fields.size() > 1) {
    run.notes.push_back(fields[1]);
  } else if (kind == "crash" && fields.size() > 1) {
    run.crash = fields[1];
  }
}

void ReportWriter::write(std::string_view kind, const std::vector<std::string>& fields) {
  const std::string line = encodeReport(secret_, kind, fields);
  const std::lock_guard lock(mutex_);
  ++lines_;
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

void ReportWriter::done() {
  const std::lock_guard lock(mutex_);
  const std::string line = encodeReport(secret_, "done", {std::to_string(lines_)});
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

}  // namespace qym::cli
