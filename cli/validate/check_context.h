// What a check of the validator works with and reports to. Each check runs
// in a child process of its own (runner.h), so that a crash or a hang is
// reported as such and the module state of one check cannot reach the next;
// everything a check finds is written to the parent at once, so that a
// crash keeps what was found before it and where it happened.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "cli/module_file.h"
#include "cli/module_shape.h"
#include "cli/validate/report_line.h"
#include "host/module_library.h"

namespace qym::cli {

enum class Outcome { Passed, Warning, Failed, Crashed };
const char* toString(Outcome outcome);

// One thing that differed from the rule, located as closely as the check
// can: pin, block size, offset in the buffers and sample index within the
// block (-1 where it does not apply).
struct Finding {
  std::string pin;
  std::int32_t block = -1;
  std::int32_t offset = -1;
  std::int32_t sample = -1;
  std::string what;
};

std::string describe(const Finding& finding);

// A check stops early by throwing this after a finding that makes going on
// pointless (the module cannot be loaded, say).
struct CheckAbandoned {};

class CheckContext {
 public:
  using Emit = std::function<void(ReportKind kind, const std::vector<std::string>& fields)>;
  CheckContext(std::string path, std::uint64_t seed, int level, Emit emit);

  const std::string& path() const { return path_; }
  int level() const { return level_; }
  std::mt19937_64& random() { return random_; }
  // Uniform in [low, high].
  std::int32_t randomInt(std::int32_t low, std::int32_t high);

  const ModuleFileInfo& file();
  // Loads the module on first use; a failure to load is a finding and
  // abandons the check.
  const host::ModuleLibrary& library();
  const std::vector<host::PinDescription>& pins();
  ModuleShape shape();

  // Where the check is now, for the report if the module crashes there.
  void step(const std::string& where);
  const std::string& currentStep() const { return step_; }
  void fail(const Finding& finding);
  void fail(const std::string& what) { fail(Finding{"", -1, -1, -1, what}); }
  void warn(const std::string& what);
  void note(const std::string& what);
  // Evidence for the validator's judges (evidence.h): what the module did,
  // not what the check thinks of it.
  void show(ReportKind kind, const std::vector<std::string>& fields);
  // `pieces` more pieces of evidence are to follow.
  void plan(std::size_t pieces) { show(ReportKind::Plan, {std::to_string(pieces)}); }
  // Two runs the rule says must do the same: the finding `what` and where
  // they part if they do not.
  void compareCalls(const std::string& what, const std::vector<std::string>& expected,
                    const std::vector<std::string>& actual);
  void compareSamples(const Finding& where, std::span<const float> expected, std::span<const float> actual);
  // An answer the rule fixes: the finding `what` when `got` is not `want`.
  void expect(const Finding& what, const std::string& want, const std::string& got);
  void expect(const std::string& what, const std::string& want, const std::string& got) {
    expect(Finding{"", -1, -1, -1, what}, want, got);
  }
  std::size_t failures() const { return failures_.load(); }

 private:
  std::string path_;
  int level_;
  std::mt19937_64 random_;
  Emit emit_;
  std::optional<ModuleFileInfo> file_;
  std::unique_ptr<host::ModuleLibrary> library_;
  std::optional<std::vector<host::PinDescription>> pins_;
  std::atomic<std::size_t> failures_ = 0;
  std::string step_;
};

}  // namespace qym::cli
