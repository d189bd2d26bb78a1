// The validator's rule table: every check with the interface rule it
// enforces. Each check runs in a child process of its own (runner.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cli/validate/check_context.h"

namespace qym::cli {

// How a check's child is started. Validator: in a group of its own, in its
// own namespaces where the kernel allows, reporting on a pipe of its own
// (descriptor 3). Command: as a shell starts qymhost calc, a program with
// its standard streams only, reporting on standard output among what the
// module prints; so that a module that behaves only where it sees the
// validator's shape is seen otherwise too.
enum class ProcessShape { Validator, Command };

// `run` is the child's side: it drives the module and shows what it did
// (evidence.h); the judges are the parent's: `callJudges` (CallJudge bits)
// for every process call shown, and the comparisons and answers the
// evidence carries. A check that shows fewer pieces than a correct run
// shows at its level, or than it planned (ReportKind::Plan) once it knew
// the module's pins, fails.
struct CheckDefinition {
  const char* name;
  const char* rule;  // the interface rule it enforces, as the report prints it
  void (*run)(CheckContext& context);
  unsigned callJudges = 0;
  std::size_t leastEvidence = 1, evidencePerLevel = 0;  // at --level L: least + L * perLevel
  ProcessShape shape = ProcessShape::Validator;
};

std::span<const CheckDefinition> allChecks();
const CheckDefinition* findCheck(const std::string& name);

// The seed a check runs with: the run's seed mixed with the check's name,
// so that one check run alone with the same seed meets the same cases.
// Whether `name` matches `pattern`, in which `*` stands for any run of
// characters and `?` for one character.
bool matchesPattern(std::string_view pattern, std::string_view name);

std::uint64_t checkSeed(std::uint64_t runSeed, const std::string& check);

}  // namespace qym::cli
