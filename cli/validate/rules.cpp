#include "cli/validate/rules.h"

#include "cli/validate/checks.h"
#include "cli/validate/evidence.h"

namespace qym::cli {
namespace {

constexpr CheckDefinition kChecks[] = {
    {"exports.present",
     "A module file exports getModuleProperties and makeModule by name (ordinals 1 and 2 on Windows).",
     &checks::checkExportsPresent, 0, 2},
    {"exports.only", "A module file exports nothing but getModuleProperties and makeModule.", &checks::checkExportsOnly,
     0, 2},
    {"descriptor",
     "getModuleProperties(0) answers 1 and writes name, id (the same pointer as name), about and interface version "
     "2230, nothing else; any other module index answers 0 and writes only the interface version.",
     &checks::checkDescriptor, 0, 17},
    {"make.unknown-requests", "makeModule answers null for a module index other than 0 and a kind other than 1 and 2.",
     &checks::checkUnknownRequests, 0, 8},
    {"records",
     "A DSP record holds magic 0x5345504C, version 1, the host handle, the object and its three entries; a GUI record "
     "magic 0x5345504D, version 1, its dispatcher, the host handle and the object; reserved words are 0.",
     &checks::checkRecords, 0, 13},
    {"opcodes.unknown",
     "Unknown and negative dispatcher opcodes answer 0, make no host call and change nothing (DSP: all but 0, 1, 2, 3, "
     "6, 8, 12, 13; GUI: 13 and above, negative).",
     &checks::checkUnknownOpcodes, 0, 129},
    {"lifecycle",
     "Instances can be created and destroyed (opcode 1 answers 1) any number of times, cold and after running, and "
     "leave the heap as they found it.",
     &checks::checkLifecycle, 0, 5, 28},
    {"instances.isolation",
     "Instances share no state: many alive at once and driven interleaved do exactly what each does alone.",
     &checks::checkIsolation, 0, 6},
    {"threads.concurrent-instances",
     "Instances driven on several threads at once, each thread its own instances (audio sides in parallel, "
     "editor sides one call at a time, as their shared pin accessor needs), do exactly what each does alone.",
     &checks::checkConcurrentInstances, 0, 4},
    {"pins.out-of-range-update", "A PinUpdate whose pin is not below the host's pin count is ignored.",
     &checks::checkOutOfRangeUpdates, 0, 25},
    {"pins.descriptions",
     "Pin descriptions are well formed and stable: a name, a direction and a data type that exist, the same answer "
     "every time, and 0 for every number past the last and below 0.",
     &checks::checkDescriptions, 0, 8},
    {"pins.numbering",
     "The audio side names pins by DSP index (below the host's count), the editor side by description number, and "
     "the editor side writes only pins that live on it.",
     &checks::checkNumbering, 0, 0},
    {"process.writes-every-sample",
     "A process call writes every sample of the block of every Voltage output, for block sizes 0, 1, 10, 17, 250, "
     "1536, 2027, 4096 and random sizes at random offsets.",
     &checks::checkWritesEverySample, static_cast<unsigned>(CallJudge::Written), 8},
    {"process.stays-in-block", "A process call writes nothing outside its block.", &checks::checkStaysInBlock,
     static_cast<unsigned>(CallJudge::InBlock), 8},
    {"process.inputs-unchanged", "A process call does not change its input buffers.", &checks::checkInputsUnchanged,
     static_cast<unsigned>(CallJudge::Inputs), 8},
    {"process.in-place", "A process call gives the same result when an output shares an input's buffer.",
     &checks::checkInPlace, 0, 0},
    {"process.slicing", "One long block gives the same samples as the same samples processed in slices.",
     &checks::checkSlicing, 0, 0},
    {"process.as-a-command",
     "Started as qymhost calc is, a program with its standard streams only, a process call writes every sample of "
     "its block and nothing outside it, as under the validator.",
     &checks::checkWritesEverySample, CallJudge::Written | CallJudge::InBlock, 8, 0, ProcessShape::Command},
    {"process.no-allocation", "A process call allocates no heap memory.", &checks::checkNoAllocation,
     static_cast<unsigned>(CallJudge::Allocations), 8},
    {"process.sleep-keeps-constant",
     "A module that asks to sleep (host opcode 10) leaves every Voltage output constant and not reported as Streaming.",
     &checks::checkSleepKeepsConstant, static_cast<unsigned>(CallJudge::Sleep), 8},
    {"process.sample-rates", "Odd and fractional sample rates and block sizes are accepted at any time.",
     &checks::checkRates, CallJudge::Written | CallJudge::InBlock, 200},
    {"process.parameter-changes",
     "A list setting (Formula, Calculate, Rounding Mode) changed while the inputs stream takes effect at the next "
     "process call, which computes what an instance started with the new settings computes; without Voltage "
     "outputs, two instances answer the same changes alike.",
     &checks::checkParameterChanges, 0, 0},
    {"values.special",
     "NaN, infinities, zeros of both signs, subnormals and extremes on every input are taken without a crash, a trap "
     "or a change of the FPU control state, and outputs are still written.",
     &checks::checkSpecialValues, CallJudge::Written | CallJudge::InBlock, 5},
    {"fpu.precision-independent",
     "Results do not depend on the x87 precision control of the host's thread (64, 53 or 24 bits), and every call "
     "leaves the x87 control word and MXCSR as it found them.",
     &checks::checkPrecisionIndependent, 0, 2},
};

}  // namespace

std::span<const CheckDefinition> allChecks() { return kChecks; }

const CheckDefinition* findCheck(const std::string& name) {
  for (const CheckDefinition& check : allChecks()) {
    if (name == check.name) return &check;
  }
  return nullptr;
}

bool matchesPattern(std::string_view pattern, std::string_view name) {
  // Backtracking to the last star: linear for the patterns people write.
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::uint64_t checkSeed(std::uint64_t runSeed, const std::string& check) {
  // FNV-1a over the name, then mixed with the seed (splitmix64's finaliser).
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (const char c : check) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
  std::uint64_t z = runSeed + hash + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace qym::cli
