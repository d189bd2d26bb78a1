#include "cli/validate/evidence.h"

#include <bit>
#include <charconv>

#include "cli/validate/harness.h"
#include "cli/validate/judges.h"
#include "cli/validate/report_channel.h"

namespace qym::cli {
namespace {

// The most samples one line of evidence may hold: a rig's buffer and more.
constexpr std::size_t kMostSamples = std::size_t{1} << 16;
constexpr std::size_t kCallHead = 6, kOutputFields = 3, kInputFields = 6;

template <class Number>
std::optional<Number> number(std::string_view text, int base = 10) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string hexText(std::uint64_t value) {
  char text[17];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, 16);
  return std::string(text, end);
}

}  // namespace

std::string encodeSamples(std::span<const std::uint32_t> bits) {
  std::string text;
  for (std::size_t i = 0; i < bits.size();) {
    std::size_t run = 1;
    while (i + run < bits.size() && bits[i + run] == bits[i]) ++run;
    if (!text.empty()) text += ' ';
    text += hexText(bits[i]);
    if (run > 1) text += '*' + std::to_string(run);
    i += run;
  }
  return text;
}

std::string encodeSamples(std::span<const float> samples) {
  std::vector<std::uint32_t> bits;
  bits.reserve(samples.size());
  for (const float sample : samples) bits.push_back(std::bit_cast<std::uint32_t>(sample));
  return encodeSamples(bits);
}

std::optional<std::vector<std::uint32_t>> decodeSamples(std::string_view text, std::size_t most) {
  std::vector<std::uint32_t> bits;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(' '), text.size());
    const std::string_view token = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const std::size_t star = token.find('*');
    const auto value = number<std::uint32_t>(token.substr(0, star), 16);
    const auto run =
        star == std::string_view::npos ? std::optional<std::size_t>(1) : number<std::size_t>(token.substr(star + 1));
    if (!value || !run || *run == 0 || *run > most - std::min(most, bits.size())) return std::nullopt;
    bits.insert(bits.end(), *run, *value);
  }
  return bits;
}

std::uint64_t digestSamples(std::span<const float> samples) {
  // FNV-1a over the samples' bits in four interleaved lanes (one chain of
  // multiplications would wait on each), the lanes folded in at the end.
  constexpr std::uint64_t kPrime = 0x100000001B3ULL;
  std::uint64_t lanes[4] = {0xCBF29CE484222325ULL, 0x84222325CBF29CE4ULL, 0x9CE484222325CBF2ULL, 0x2325CBF29CE48422ULL};
  std::size_t i = 0;
  for (; i + 4 <= samples.size(); i += 4) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
      lanes[lane] = (lanes[lane] ^ std::bit_cast<std::uint32_t>(samples[i + lane])) * kPrime;
    }
  }
  for (; i < samples.size(); ++i) lanes[0] = (lanes[0] ^ std::bit_cast<std::uint32_t>(samples[i])) * kPrime;
  std::uint64_t hash = lanes[0];
  for (std::size_t lane = 1; lane < 4; ++lane) hash = (hash ^ lanes[lane]) * kPrime;
  return (hash ^ samples.size()) * kPrime;
}

std::vector<std::string> callFields(const CallSeen& call) {
  std::vector<std::string> fields{std::to_string(call.offset),         std::to_string(call.count),
                                  std::to_string(call.allocations),    call.slept ? "1" : "0",
                                  std::to_string(call.outputs.size()), std::to_string(call.inputs.size())};
  for (const CallSeen::Output& out : call.outputs) {
    fields.push_back(out.pin);
    fields.push_back(std::to_string(out.lastStatus));
    fields.push_back(encodeSamples(out.after));
  }
  for (const CallSeen::Input& in : call.inputs) {
    fields.push_back(in.pin);
    fields.push_back(hexText(in.before));
    fields.push_back(hexText(in.after));
    fields.push_back(std::to_string(in.changedAt));
    fields.push_back(hexText(in.was));
    fields.push_back(hexText(in.now));
  }
  return fields;
}

std::optional<CallSeen> decodeCall(const std::vector<std::string>& fields) {
  if (fields.size() < kCallHead) return std::nullopt;
  CallSeen call;
  const auto offset = number<std::int32_t>(fields[0]);
  const auto count = number<std::int32_t>(fields[1]);
  const auto allocations = number<std::int64_t>(fields[2]);
  const auto outputs = number<std::size_t>(fields[4]);
  const auto inputs = number<std::size_t>(fields[5]);
  if (!offset || !count || !allocations || !outputs || !inputs || *offset < 0 || *count < 0 ||
      (fields[3] != "0" && fields[3] != "1") || *outputs > 4096 || *inputs > 4096 ||
      fields.size() != kCallHead + *outputs * kOutputFields + *inputs * kInputFields) {
    return std::nullopt;
  }
  call.offset = *offset;
  call.count = *count;
  call.allocations = *allocations;
  call.slept = fields[3] == "1";
  std::size_t at = kCallHead;
  for (std::size_t o = 0; o < *outputs; ++o, at += kOutputFields) {
    const auto status = number<std::int32_t>(fields[at + 1]);
    auto after = decodeSamples(fields[at + 2], kMostSamples);
    // A buffer that does not hold the block cannot show it was written.
    if (!status || !after || after->size() < static_cast<std::size_t>(call.offset) + call.count) return std::nullopt;
    call.outputs.push_back({fields[at], *status, std::move(*after)});
  }
  for (std::size_t i = 0; i < *inputs; ++i, at += kInputFields) {
    const auto before = number<std::uint64_t>(fields[at + 1], 16);
    const auto after = number<std::uint64_t>(fields[at + 2], 16);
    const auto changedAt = number<std::int32_t>(fields[at + 3]);
    const auto was = number<std::uint32_t>(fields[at + 4], 16);
    const auto now = number<std::uint32_t>(fields[at + 5], 16);
    if (!before || !after || !changedAt || !was || !now) return std::nullopt;
    call.inputs.push_back({fields[at], *before, *after, *changedAt, *was, *now});
  }
  return call;
}

std::vector<std::string> compareCallsFields(const std::string& what, const std::vector<std::string>& expected,
                                            const std::vector<std::string>& actual) {
  std::vector<std::string> fields{"calls", what, std::to_string(expected.size())};
  fields.insert(fields.end(), expected.begin(), expected.end());
  fields.insert(fields.end(), actual.begin(), actual.end());
  return fields;
}

std::vector<std::string> compareSamplesFields(const Finding& where, std::span<const float> expected,
                                              std::span<const float> actual) {
  return {"samples",
          where.pin,
          std::to_string(where.block),
          std::to_string(where.offset),
          where.what,
          encodeSamples(expected),
          encodeSamples(actual)};
}

std::vector<std::string> expectFields(const Finding& what, const std::string& want, const std::string& got) {
  return {
      what.pin, std::to_string(what.block), std::to_string(what.offset), std::to_string(what.sample), what.what, want,
      got};
}

void EvidenceJudge::found(CheckRun& run, Finding finding) {
  if (found_ == checks::kMostFindings) {
    run.notes.push_back("stopped after " + std::to_string(checks::kMostFindings) + " findings");
  }
  if (found_++ >= checks::kMostFindings) return;
  run.findings.push_back(std::move(finding));
}

void EvidenceJudge::take(ReportKind kind, const std::vector<std::string>& fields, CheckRun& run) {
  if (kind == ReportKind::Plan) {
    const auto more = number<std::size_t>(fields[0]);
    if (!more || *more > (std::size_t{1} << 24)) {
      return found(run, {"", -1, -1, -1, "the check's plan evidence was malformed"});
    }
    planned_ = seen_ + *more > planned_ ? seen_ + *more : planned_;
    return;
  }
  ++seen_;
  const auto malformed = [&] {
    found(run, {"", -1, -1, -1, std::string("the check's ") + toString(kind) + " evidence was malformed"});
  };
  if (kind == ReportKind::Call) {
    const auto call = decodeCall(fields);
    if (!call) return malformed();
    using Judge = std::optional<Finding> (*)(const CallSeen&);
    static constexpr std::pair<CallJudge, Judge> kJudges[] = {{CallJudge::Written, &judgeWritten},
                                                              {CallJudge::InBlock, &judgeInBlock},
                                                              {CallJudge::Inputs, &judgeInputs},
                                                              {CallJudge::Allocations, &judgeAllocations},
                                                              {CallJudge::Sleep, &judgeSleep}};
    for (const auto& [judge, apply] : kJudges) {
      if (!applies(callJudges_, judge)) continue;
      if (auto finding = apply(*call)) found(run, std::move(*finding));
    }
  } else if (kind == ReportKind::Compare && fields[0] == "calls" && fields.size() >= 3) {
    const auto expectedCount = number<std::size_t>(fields[2]);
    if (!expectedCount || *expectedCount > fields.size() - 3) return malformed();
    const auto begin = fields.begin() + 3;
    const std::vector<std::string> expected(begin, begin + static_cast<std::ptrdiff_t>(*expectedCount));
    const std::vector<std::string> actual(begin + static_cast<std::ptrdiff_t>(*expectedCount), fields.end());
    if (const auto difference = checks::firstDifference(expected, actual)) {
      found(run, {"", -1, -1, -1, fields[1] + ": " + *difference});
    }
  } else if (kind == ReportKind::Compare && fields[0] == "samples" && fields.size() == 7) {
    const auto block = number<std::int32_t>(fields[2]);
    const auto offset = number<std::int32_t>(fields[3]);
    const auto expected = decodeSamples(fields[5], kMostSamples);
    const auto actual = decodeSamples(fields[6], kMostSamples);
    if (!block || !offset || !expected || !actual) return malformed();
    const std::size_t n = std::min(expected->size(), actual->size());
    for (std::size_t s = 0; s < n; ++s) {
      if ((*expected)[s] == (*actual)[s]) continue;
      return found(run, {fields[1], *block, *offset, static_cast<std::int32_t>(s),
                         fields[4] + " gave " + checks::sampleText((*actual)[s]) + " instead of " +
                             checks::sampleText((*expected)[s])});
    }
    if (expected->size() != actual->size()) {
      found(run, {fields[1], *block, *offset, -1,
                  fields[4] + " gave " + std::to_string(actual->size()) + " samples instead of " +
                      std::to_string(expected->size())});
    }
  } else if (kind == ReportKind::Expect) {
    const auto block = number<std::int32_t>(fields[1]);
    const auto offset = number<std::int32_t>(fields[2]);
    const auto sample = number<std::int32_t>(fields[3]);
    if (!block || !offset || !sample) return malformed();
    if (fields[5] != fields[6]) found(run, {fields[0], *block, *offset, *sample, fields[4]});
  } else {
    malformed();
  }
}

void EvidenceJudge::finish(CheckRun& run) {
  const std::size_t least = std::max(leastEvidence_, planned_);
  if (seen_ >= least) return;
  found(run, {"", -1, -1, -1,
              "the check showed " + std::to_string(seen_) + " observations of what the module did, where it makes " +
                  std::to_string(least) + " or more: what it reported is not what the module did"});
}

}  // namespace qym::cli
