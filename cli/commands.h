// The subcommands of qymhost. Each runs on module files this build can
// load itself (the Wine relay, wine_relay.h, has already handed Windows
// files to qymhost.exe) and returns the exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qym::cli {

struct InfoOptions {
  std::vector<std::string> modules;
  bool json = false;
};
int runInfo(const InfoOptions& options);

struct CalcOptions {
  std::string module;
  std::string formula, calculate, rounding;  // empty: the pin's default
  std::vector<std::string> assignments;      // "A=7", in order
  bool trace = false;
  bool json = false;
};
int runCalc(const CalcOptions& options);

struct RenderOptions {
  std::string module;
  std::string formula;
  std::string sourceA = "0", sourceB = "0";
  std::string output;
  std::optional<double> rate;  // default: a WAV input's rate, else 44100
  std::int32_t block = 256;
  std::optional<double> seconds;   // default: a WAV input's length, else 1
  std::string outputType;          // "wav", "flac", "raw"; empty: by the output's name
  std::optional<int> bits;         // 16, 24, 32; empty: the type's default
  int channelA = 0, channelB = 0;  // the channel of a sound file input, from 0
  bool progress = true;            // a progress bar on a terminal
  bool progressAnywhere = false;   // also when standard error is not one (for the relay's own terminal)
};
int runRender(const RenderOptions& options);
// A CommandError (status 2) unless `rate` is a whole number of Hz that a
// sound file can carry.
void checkRate(double rate);

struct BenchOptions {
  std::string module;
  std::int32_t block = 256;
  bool json = false;
  double secondsPerCase = 0.02;
};
int runBench(const BenchOptions& options);

struct ValidateOptions {
  std::vector<std::string> modules;
  std::optional<std::uint64_t> seed;
  int level = 5;
  std::string junit;
  bool junitGiven = false;          // --junit was given (an empty name is an error)
  std::vector<std::string> checks;  // patterns of the checks to run; empty: all
  std::vector<std::string> skips;   // patterns of the checks not to run
  bool listChecks = false;
  bool json = false;
  double timeoutSeconds = 120.0;
  std::uint64_t memoryBytes = std::uint64_t{4} << 30;
  int repeat = 1;          // runs of every check, each with the next seed
  bool randomise = false;  // the checks in an order drawn from the seed
  bool inProcess = false;  // one check in this process, for a debugger
};
int runValidate(const ValidateOptions& options);
// The usage errors of validate's options, as CommandError with status 2
// (before a Windows module file goes to the relay).
void checkValidateOptions(const ValidateOptions& options);
// "4G", "512M", "65536K" or bytes.
std::uint64_t parseMemoryLimit(const std::string& text);
std::uint64_t parseSeed(const std::string& text);
// The child-process end of one check (internal: the validator starts it).
// Reads the run's secret from standard input and reports to `reportHandle`
// (a file descriptor, or a Windows handle inherited from the parent).
int runValidateChild(const std::string& module, const std::string& check, std::uint64_t seed, int level,
                     std::uintptr_t reportHandle);

}  // namespace qym::cli
