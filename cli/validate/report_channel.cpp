#include "cli/validate/report_channel.h"

#include <random>

namespace qym::cli {
namespace {

// A partial line longer than this is not ours. The longest of ours is a
// process call's evidence, which holds every Voltage output's whole buffer
// (at most about 76 KiB each): room for some 200 outputs.
constexpr std::size_t kLongestReport = std::size_t{16} << 20;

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
  // Where reports share standard output with the module (ProcessShape::
  // Command), what it printed without a line end stands before ours.
  if (!complete_ && !secret_.empty()) {
    const std::size_t ours = text.find(secret_ + '\t');
    if (ours != std::string_view::npos && ours > 0) {
      addModuleOutput(run, text.substr(0, ours));
      text.remove_prefix(ours);
    }
  }
  const std::optional<ReportLine> report = complete_ ? std::nullopt : decodeReport(secret_, text);
  if (!report) {
    addModuleOutput(run, text);
    addModuleOutput(run, "\n");
    return;
  }
  const std::vector<std::string>& fields = report->fields;
  switch (report->kind) {
    case ReportKind::Done:
      complete_ = fields[0] == std::to_string(lines_);
      if (!complete_) run.crash = "the check's report was incomplete";
      if (complete_) evidence_.finish(run);
      return;
    case ReportKind::Step: run.lastStep = fields[0]; break;
    case ReportKind::Finding:
      run.findings.push_back({fields[0], toInt(fields[1]), toInt(fields[2]), toInt(fields[3]), fields[4]});
      break;
    case ReportKind::Warning: run.warnings.push_back(fields[0]); break;
    case ReportKind::Note: run.notes.push_back(fields[0]); break;
    case ReportKind::Crash: run.crash = fields[0]; break;
    case ReportKind::Plan:
    case ReportKind::Call:
    case ReportKind::Compare:
    case ReportKind::Expect: evidence_.take(report->kind, fields, run); break;
  }
  ++lines_;
}

void ReportWriter::write(ReportKind kind, const std::vector<std::string>& fields) {
  const std::string line = encodeReport(secret_, kind, fields);
  const std::lock_guard lock(mutex_);
  ++lines_;
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

void ReportWriter::done() {
  const std::lock_guard lock(mutex_);
  const std::string line = encodeReport(secret_, ReportKind::Done, {std::to_string(lines_)});
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

}  // namespace qym::cli
