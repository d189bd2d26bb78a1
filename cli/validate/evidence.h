// What a check's child saw the module do, in the form in which the parent
// judges it. The module runs in the child and can write anything the child
// can, so the child's word that a check passed is worth nothing: it sends
// what it observed (process calls on marked buffers with what each left in
// them, the two runs a rule says must agree, the answers a rule fixes), and
// the validator applies the judges to that. A module can still make its
// checks fail or crash; it passes only by showing the behaviour of a
// correct module.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/validate/check_context.h"
#include "cli/validate/report_line.h"

namespace qym::cli {

struct CheckRun;

// The judges a check applies to each process call it shows (CallSeen).
enum class CallJudge : unsigned {
  Written = 1U << 0,      // every sample of the block of every output was written
  InBlock = 1U << 1,      // nothing outside the block was (the canaries are intact)
  Inputs = 1U << 2,       // the input buffers are as they were
  Allocations = 1U << 3,  // the call allocated nothing
  Sleep = 1U << 4,        // a call that asked to sleep left every output constant and not Streaming
};

constexpr unsigned operator|(CallJudge a, CallJudge b) { return static_cast<unsigned>(a) | static_cast<unsigned>(b); }
constexpr bool applies(unsigned judges, CallJudge judge) { return (judges & static_cast<unsigned>(judge)) != 0; }

// An output sample still holding this after a process call was not written.
constexpr std::uint32_t kMarkedNaN = 0x7FC0DEAD;
// Output samples outside the block are filled with this and must keep it.
constexpr std::uint32_t kCanary = 0x7FC0CAFE;

// Sample bits as runs: "7fc0cafe*100 3f800000 ...".
std::string encodeSamples(std::span<const std::uint32_t> bits);
std::string encodeSamples(std::span<const float> samples);
// Nothing when the text is not such runs or holds more than `most` samples.
std::optional<std::vector<std::uint32_t>> decodeSamples(std::string_view text, std::size_t most);

// One process call on buffers marked as ProcessRig marks them, and what
// it left in them.
struct CallSeen {
  struct Output {
    std::string pin;
    std::int32_t lastStatus = -1;      // the last status it reported for the pin, -1: none
    std::vector<std::uint32_t> after;  // the whole buffer after the call
  };
  struct Input {
    std::string pin;
    std::uint64_t before = 0, after = 0;  // digests of the whole buffer
    // The first sample that changed: its place and both values.
    std::int32_t changedAt = -1;
    std::uint32_t was = 0, now = 0;
  };
  std::int32_t offset = 0, count = 0;
  std::int64_t allocations = 0;
  bool slept = false;
  std::vector<Output> outputs;
  std::vector<Input> inputs;
};

std::uint64_t digestSamples(std::span<const float> samples);

std::vector<std::string> callFields(const CallSeen& call);
std::optional<CallSeen> decodeCall(const std::vector<std::string>& fields);

// Two runs that must agree, as lines of what the module did ("calls") or
// as samples ("samples"): their fields, and the finding where they differ.
std::vector<std::string> compareCallsFields(const std::string& what, const std::vector<std::string>& expected,
                                            const std::vector<std::string>& actual);
// `where` locates the samples (pin, block, offset; the sample is the index
// of the first that differs); `what` ends "gave X instead of Y" in a finding.
std::vector<std::string> compareSamplesFields(const Finding& where, std::span<const float> expected,
                                              std::span<const float> actual);

// An answer the rule fixes: the finding `what` when `got` is not `want`.
std::vector<std::string> expectFields(const Finding& what, const std::string& want, const std::string& got);

// The parent's side: judges every line of evidence as it comes, so that
// what was found before a crash is kept.
class EvidenceJudge {
 public:
  EvidenceJudge(unsigned callJudges, std::size_t leastEvidence)
      : callJudges_(callJudges), leastEvidence_(leastEvidence) {}

  // Evidence lines (Call, Compare, Expect) and plans; findings go to `run`.
  void take(ReportKind kind, const std::vector<std::string>& fields, CheckRun& run);
  // At the check's end: less evidence than the check's least or than its
  // plans promised is a finding of its own.
  void finish(CheckRun& run);
  std::size_t seen() const { return seen_; }

 private:
  void found(CheckRun& run, Finding finding);

  unsigned callJudges_;
  std::size_t leastEvidence_;
  std::size_t seen_ = 0;
  std::size_t planned_ = 0;
  std::size_t found_ = 0;
};

}  // namespace qym::cli
