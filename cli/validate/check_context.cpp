#include "cli/validate/check_context.h"

#include <cstring>

#include "cli/descriptor.h"
#include "cli/validate/evidence.h"
#include "host/allocation_counter.h"

namespace qym::cli {

const char* toString(Outcome outcome) {
  switch (outcome) {
    case Outcome::Passed: return "passed";
    case Outcome::Warning: return "warning";
    case Outcome::Failed: return "failed";
    case Outcome::Crashed: return "crashed";
  }
  return "?";
}

std::string describe(const Finding& finding) {
  std::string where;
  auto add = [&](const std::string& part) { where += (where.empty() ? "" : ", ") + part; };
  if (!finding.pin.empty()) add("pin " + finding.pin);
  if (finding.block >= 0) add("block of " + std::to_string(finding.block));
  if (finding.offset >= 0) add("offset " + std::to_string(finding.offset));
  if (finding.sample >= 0) add("sample " + std::to_string(finding.sample));
  return where.empty() ? finding.what : where + ": " + finding.what;
}

CheckContext::CheckContext(std::string path, std::uint64_t seed, int level, Emit emit)
    : path_(std::move(path)), level_(level), random_(seed), emit_(std::move(emit)) {}

std::int32_t CheckContext::randomInt(std::int32_t low, std::int32_t high) {
  return std::uniform_int_distribution<std::int32_t>(low, high)(random_);
}

const ModuleFileInfo& CheckContext::file() {
  if (!file_) file_ = inspectModuleFile(path_);
  return *file_;
}

const host::ModuleLibrary& CheckContext::library() {
  if (!library_) {
    std::string error;
    step("loading the module file");
    library_ = host::ModuleLibrary::load(path_, &error);
    if (!library_) {
      fail("cannot load the module file: " + error);
      throw CheckAbandoned{};
    }
  }
  return *library_;
}

const std::vector<host::PinDescription>& CheckContext::pins() {
  if (!pins_) {
    step("reading the pin descriptions");
    pins_ = readDescriptions(library());
  }
  return *pins_;
}

ModuleShape CheckContext::shape() { return shapeOf(pins()); }

// The check's own bookkeeping is not the module's: none of it counts as
// the module's allocation.
void CheckContext::step(const std::string& where) {
  const host::AllocationPause bookkeeping;
  step_ = where;
  emit_(ReportKind::Step, {where});
}

void CheckContext::fail(const Finding& finding) {
  const host::AllocationPause bookkeeping;
  ++failures_;
  emit_(ReportKind::Finding, {finding.pin, std::to_string(finding.block), std::to_string(finding.offset),
                              std::to_string(finding.sample), finding.what});
}

void CheckContext::warn(const std::string& what) {
  const host::AllocationPause bookkeeping;
  emit_(ReportKind::Warning, {what});
}

void CheckContext::note(const std::string& what) {
  const host::AllocationPause bookkeeping;
  emit_(ReportKind::Note, {what});
}

void CheckContext::show(ReportKind kind, const std::vector<std::string>& fields) {
  const host::AllocationPause bookkeeping;
  emit_(kind, fields);
}

void CheckContext::compareCalls(const std::string& what, const std::vector<std::string>& expected,
                                const std::vector<std::string>& actual) {
  const host::AllocationPause bookkeeping;
  emit_(ReportKind::Compare, compareCallsFields(what, expected, actual));
}

void CheckContext::compareSamples(const Finding& where, std::span<const float> expected,
                                  std::span<const float> actual) {
  const host::AllocationPause bookkeeping;
  emit_(ReportKind::Compare, compareSamplesFields(where, expected, actual));
}

void CheckContext::expect(const Finding& what, const std::string& want, const std::string& got) {
  const host::AllocationPause bookkeeping;
  emit_(ReportKind::Expect, expectFields(what, want, got));
}

}  // namespace qym::cli
