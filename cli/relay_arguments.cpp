#include "cli/relay_arguments.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "cli/command_error.h"
#include "cli/module_loading.h"
#include "cli/signal_source.h"
#include "cli/value_text.h"
#include "cli/wav_file.h"
#include "cli/wine_relay.h"

namespace qym::cli {
namespace {

// The Windows form of a path, remembered so that the output shows the
// path as the user gave it.
std::string windowsPath(const std::string& path, ShownAs& shown) {
  std::string windows = toWindowsPath(path);
  shown.emplace_back(windows, path);
  return windows;
}

std::vector<std::string> windowsModulePaths(const std::vector<std::string>& modules, ShownAs& shown) {
  std::vector<std::string> out;
  for (const std::string& module : modules) out.push_back(windowsPath(resolveModulePath(module), shown));
  return out;
}

void append(std::vector<std::string>& arguments, const std::string& option, const std::string& value) {
  if (value.empty()) return;
  arguments.push_back(option);
  arguments.push_back(value);
}

}  // namespace

bool anyNeedsWindowsHost(const std::vector<std::string>& modules) {
  std::size_t windows = 0;
  for (const std::string& module : modules) windows += needsWindowsHost(resolveModulePath(module)) ? 1 : 0;
  if (windows != 0 && windows != modules.size()) {
    throw CommandError("the list mixes Windows module files with files this qymhost loads itself; give them in "
                       "separate commands",
                       2);
  }
  return windows != 0;
}

int relayInfo(const std::string& windowsHost, const InfoOptions& options) {
  ShownAs shown;
  std::vector<std::string> arguments{"info"};
  if (options.json) arguments.emplace_back("--json");
  for (const std::string& path : windowsModulePaths(options.modules, shown)) arguments.push_back(path);
  return runWindowsHost(windowsHost, arguments, shown);
}

int relayCalc(const std::string& windowsHost, const CalcOptions& options) {
  ShownAs shown;
  std::vector<std::string> arguments{"calc", windowsPath(resolveModulePath(options.module), shown)};
  append(arguments, "--formula", options.formula);
  append(arguments, "--calculate", options.calculate);
  append(arguments, "--rounding", options.rounding);
  if (options.trace) arguments.emplace_back("--trace");
  if (options.json) arguments.emplace_back("--json");
  // After "--" every word is an assignment, whatever it starts with.
  arguments.emplace_back("--");
  arguments.insert(arguments.end(), options.assignments.begin(), options.assignments.end());
  return runWindowsHost(windowsHost, arguments, shown);
}

int relayRender(const std::string& windowsHost, const RenderOptions& options) {
  RenderOptions child = options;
  ShownAs shown;
  // WAV inputs become raw samples that qymhost.exe can read.
  std::vector<std::unique_ptr<TemporaryFile>> inputs;
  std::optional<double> wavRate;
  std::optional<std::int64_t> wavFrames;
  for (std::string* source : {&child.sourceA, &child.sourceB}) {
    if (classifySource(*source) != SourceKind::WavFile) continue;
    WavReader reader(*source);
    inputs.push_back(std::make_unique<TemporaryFile>(".f32"));
    std::ofstream raw(inputs.back()->path(), std::ios::binary);
    std::vector<float> block(65536);
    for (std::int64_t got; (got = reader.read(block.data(), static_cast<std::int64_t>(block.size()))) > 0;) {
      raw.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(got * sizeof(float)));
    }
    if (!raw) throw CommandError("cannot write " + inputs.back()->path());
    if (!wavRate) wavRate = reader.rate();
    wavFrames = std::max(wavFrames.value_or(0), reader.frames());
    const std::string original = *source;
    *source = "raw:" + toWindowsPath(inputs.back()->path());
    shown.emplace_back(*source, original);
  }
  const double rate = options.rate.value_or(wavRate.value_or(44100.0));

  std::vector<std::string> arguments{"render", windowsPath(resolveModulePath(options.module), shown)};
  append(arguments, "--formula", options.formula);
  arguments.push_back("--a=" + child.sourceA);
  arguments.push_back("--b=" + child.sourceB);
  arguments.push_back("--rate=" + formatDouble(rate));
  arguments.push_back("--block=" + std::to_string(options.block));
  if (options.seconds) {
    arguments.push_back("--seconds=" + formatDouble(*options.seconds));
  } else if (wavFrames) {
    arguments.push_back("--seconds=" + formatDouble(static_cast<double>(*wavFrames) / rate));
  }
  if (!options.progress) arguments.emplace_back("--no-progress");
  arguments.emplace_back("--raw");
  if (options.rawOutput) {
    append(arguments, "--output", windowsPath(options.output, shown));
    return runWindowsHost(windowsHost, arguments, shown);
  }

  TemporaryFile samples(".f32");
  const std::string windowsSamples = toWindowsPath(samples.path());
  shown.emplace_back(windowsSamples, options.output);
  append(arguments, "--output", windowsSamples);
  const int status = runWindowsHost(windowsHost, arguments, shown);
  if (status != 0) return status;
  writeWavFromRaw(samples.path(), options.output, rate);
  return 0;
}

int relayValidate(const std::string& windowsHost, const ValidateOptions& options) {
  ShownAs shown;
  std::vector<std::string> arguments{"validate"};
  if (options.seed) arguments.push_back("--seed=" + std::to_string(*options.seed));
  arguments.push_back("--level=" + std::to_string(options.level));
  if (!options.junit.empty()) append(arguments, "--junit", windowsPath(options.junit, shown));
  for (const std::string& check : options.checks) arguments.push_back("--check=" + check);
  for (const std::string& skip : options.skips) arguments.push_back("--skip=" + skip);
  if (options.listChecks) arguments.emplace_back("--list");
  if (options.json) arguments.emplace_back("--json");
  arguments.push_back("--timeout=" + formatDouble(options.timeoutSeconds));
  arguments.push_back("--memory-limit=" + std::to_string(options.memoryBytes));
  arguments.push_back("--repeat=" + std::to_string(options.repeat));
  if (options.randomise) arguments.emplace_back("--randomise");
  if (options.inProcess) arguments.emplace_back("--in-process");
  for (const std::string& path : windowsModulePaths(options.modules, shown)) arguments.push_back(path);
  const int status = runWindowsHost(windowsHost, arguments, shown);
  if (!options.junit.empty()) {
    // The report, too, names the files as the user did.
    std::ifstream in(options.junit, std::ios::binary);
    std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    for (const auto& [windows, original] : shown) {
      for (std::size_t at = report.find(windows); at != std::string::npos; at = report.find(windows, at + original.size())) {
        report.replace(at, windows.size(), original);
      }
    }
    std::ofstream(options.junit, std::ios::binary | std::ios::trunc) << report;
  }
  return status;
}

int relayBench(const std::string& windowsHost, const BenchOptions& options) {
  ShownAs shown;
  std::vector<std::string> arguments{"bench", windowsPath(resolveModulePath(options.module), shown)};
  arguments.push_back("--block=" + std::to_string(options.block));
  arguments.push_back("--time=" + formatDouble(options.secondsPerCase));
  if (options.json) arguments.emplace_back("--json");
  return runWindowsHost(windowsHost, arguments, shown);
}

}  // namespace qym::cli
