#include "cli/relay_arguments.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "cli/command_error.h"
#include "cli/module_loading.h"
#include "cli/safe_text.h"
#include "cli/signal_source.h"
#include "cli/sound_output.h"
#include "cli/value_text.h"
#include "cli/wav_file.h"
#include "cli/wine_relay.h"

namespace qym::cli {
namespace {

// The arguments of one run of qymhost.exe, and the files made for it.
struct Relay {
  WindowsHostRun run;
  TemporaryFolder folder;

  // The Windows form of a path the Windows side reads, remembered so that
  // the output shows the path as the user gave it.
  std::string windowsPath(const std::string& path) {
    const std::string alias = folder.asciiAlias(path);
    std::string windows = toWindowsPath(alias);
    run.shown.emplace_back(windows, path);
    // Reports that name a file by its name alone (JUnit's class names).
    if (alias != path) {
      run.shown.emplace_back(std::filesystem::path(alias).filename().string(),
                             std::filesystem::path(path).filename().string());
    }
    return windows;
  }
  std::string modulePath(const std::string& module) { return windowsPath(resolveModulePath(module)); }
  void append(const std::string& option, const std::string& value) {
    if (value.empty()) return;
    run.arguments.push_back(option);
    run.arguments.push_back(value);
  }
};

bool errorsGoToTerminal() {
#ifdef _WIN32
  return false;  // qymhost.exe relays nothing
#else
  return isatty(2) != 0;
#endif
}

}  // namespace

bool anyNeedsWindowsHost(const std::vector<std::string>& modules) {
  std::size_t windows = 0;
  for (const std::string& module : modules) windows += needsWindowsHost(resolveModulePath(module)) ? 1 : 0;
  if (windows != 0 && windows != modules.size()) {
    throw CommandError(
        "the list mixes Windows module files with files this qymhost loads itself; give them in "
        "separate commands",
        2);
  }
  return windows != 0;
}

int relayInfo(const std::string& windowsHost, const InfoOptions& options) {
  Relay relay;
  relay.run.arguments = {"info"};
  if (options.json) relay.run.arguments.emplace_back("--json");
  for (const std::string& module : options.modules) relay.run.arguments.push_back(relay.modulePath(module));
  return runWindowsHost(windowsHost, relay.run);
}

int relayCalc(const std::string& windowsHost, const CalcOptions& options) {
  Relay relay;
  relay.run.arguments = {"calc", relay.modulePath(options.module)};
  relay.append("--formula", options.formula);
  relay.append("--calculate", options.calculate);
  relay.append("--rounding", options.rounding);
  if (options.trace) relay.run.arguments.emplace_back("--trace");
  if (options.json) relay.run.arguments.emplace_back("--json");
  // After "--" every word is an assignment, whatever it starts with.
  relay.run.arguments.emplace_back("--");
  relay.run.arguments.insert(relay.run.arguments.end(), options.assignments.begin(), options.assignments.end());
  return runWindowsHost(windowsHost, relay.run);
}

int relayRender(const std::string& windowsHost, const RenderOptions& options) {
  // Everything that can be refused is refused before anything runs.
  const OutputFormat format = chooseOutputFormat(options.output, options.outputType, options.bits);
  if (options.rate) checkRate(*options.rate);
  Relay relay;
  RenderOptions child = options;
  // Sound file inputs become raw samples that qymhost.exe can read.
  std::optional<double> wavRate;
  std::optional<std::int64_t> wavFrames;
  int index = 0;
  for (auto [source, channel] :
       {std::pair{&child.sourceA, options.channelA}, std::pair{&child.sourceB, options.channelB}}) {
    ++index;
    const SourceKind kind = classifySource(*source);
    if (kind == SourceKind::RawFile) {
      if (channel != 0) (void)openFileSource(*source, channel);  // refuses it
      const std::string original = *source;
      *source = "raw:" + relay.windowsPath(source->substr(4));
      continue;
    }
    if (kind != SourceKind::WavFile) {
      if (channel != 0) (void)openFileSource(*source, channel);
      continue;
    }
    WavReader reader(*source, channel);
    if (wavRate && *wavRate != reader.rate()) {
      throw CommandError("the input files have different sample rates (" + formatDouble(*wavRate) + " and " +
                             formatDouble(reader.rate()) + " Hz), and qymhost does not resample; convert one first",
                         2);
    }
    const std::string raw = relay.folder.newFile("input-" + std::to_string(index) + ".f32");
    std::ofstream out(raw, std::ios::binary);
    std::vector<float> block(65536);
    for (std::int64_t got; (got = reader.read(block.data(), static_cast<std::int64_t>(block.size()))) > 0;) {
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(got * sizeof(float)));
    }
    if (!out.flush()) throw CommandError("cannot write " + raw);
    wavRate = reader.rate();
    wavFrames = std::max(wavFrames.value_or(0), reader.frames());
    const std::string original = *source;
    *source = "raw:" + toWindowsPath(raw);
    relay.run.shown.emplace_back(*source, original);
  }
  const double rate = renderRate(options.rate, wavRate);

  auto& arguments = relay.run.arguments;
  arguments = {"render", relay.modulePath(options.module)};
  relay.append("--formula", options.formula);
  arguments.push_back("--a=" + child.sourceA);
  arguments.push_back("--b=" + child.sourceB);
  arguments.push_back("--rate=" + formatDouble(rate));
  arguments.push_back("--block=" + std::to_string(options.block));
  if (options.seconds) {
    arguments.push_back("--seconds=" + formatDouble(*options.seconds));
  } else if (wavFrames) {
    arguments.push_back("--seconds=" + formatDouble(static_cast<double>(*wavFrames) / rate));
  }
  if (!options.progress) {
    arguments.emplace_back("--no-progress");
  } else if (errorsGoToTerminal()) {
    // Its standard error reaches ours through a pipe.
    arguments.emplace_back("--progress-anywhere");
  }
  arguments.emplace_back("--raw");

  // The output is checked first and written here, from the raw samples
  // that qymhost.exe leaves in our folder; its report is shown once the
  // output is in place.
  SoundOutput output(options.output, format, rate);
  const std::string samples = relay.folder.newFile("output.f32");
  const std::string windowsSamples = toWindowsPath(samples);
  relay.run.shown.emplace_back(windowsSamples, output.shownName());
  relay.append("--output", windowsSamples);
  std::string report;
  relay.run.captured = &report;
  const int status = runWindowsHost(windowsHost, relay.run);
  if (status != 0) {
    std::fwrite(report.data(), 1, report.size(), stdout);
    return status;
  }
  std::ifstream in(samples, std::ios::binary);
  if (!in) throw CommandError("cannot read " + samples);
  std::vector<float> block(65536);
  for (;;) {
    in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size() * sizeof(float)));
    const std::int64_t got = in.gcount() / static_cast<std::streamsize>(sizeof(float));
    if (got <= 0) break;
    output.write(block.data(), got);
  }
  output.commit();
  std::FILE* to = output.toStandardOutput() ? stderr : stdout;
  std::fwrite(report.data(), 1, report.size(), to);
  std::fflush(to);
  return 0;
}

int relayValidate(const std::string& windowsHost, const ValidateOptions& options) {
  Relay relay;
  auto& arguments = relay.run.arguments;
  arguments = {"validate"};
  if (options.seed) arguments.push_back("--seed=" + std::to_string(*options.seed));
  arguments.push_back("--level=" + std::to_string(options.level));
  // The report is written here, naming the files as the user did.
  const std::string junit = options.junit.empty() ? std::string() : relay.folder.newFile("junit.xml");
  if (!junit.empty()) relay.append("--junit", toWindowsPath(junit));
  for (const std::string& check : options.checks) arguments.push_back("--check=" + check);
  for (const std::string& skip : options.skips) arguments.push_back("--skip=" + skip);
  if (options.listChecks) arguments.emplace_back("--list");
  if (options.json) arguments.emplace_back("--json");
  arguments.push_back("--timeout=" + formatDouble(options.timeoutSeconds));
  arguments.push_back("--memory-limit=" + std::to_string(options.memoryBytes));
  arguments.push_back("--repeat=" + std::to_string(options.repeat));
  if (options.randomise) arguments.emplace_back("--randomise");
  if (options.inProcess) arguments.emplace_back("--in-process");
  for (const std::string& module : options.modules) arguments.push_back(relay.modulePath(module));
  const int status = runWindowsHost(windowsHost, relay.run);
  if (!junit.empty()) {
    std::ifstream in(junit, std::ios::binary);
    std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    for (const auto& [windows, original] : relay.run.shown) {
      const std::string from = xmlEscape(windows), to = xmlEscape(original);
      for (std::size_t at = report.find(from); at != std::string::npos; at = report.find(from, at + to.size())) {
        report.replace(at, from.size(), to);
      }
    }
    std::ofstream out(options.junit, std::ios::binary | std::ios::trunc);
    out << report;
    if (!out.flush()) throw CommandError("cannot write " + options.junit);
  }
  return status;
}

int relayBench(const std::string& windowsHost, const BenchOptions& options) {
  Relay relay;
  relay.run.arguments = {"bench", relay.modulePath(options.module)};
  relay.run.arguments.push_back("--block=" + std::to_string(options.block));
  relay.run.arguments.push_back("--time=" + formatDouble(options.secondsPerCase));
  if (options.json) relay.run.arguments.emplace_back("--json");
  return runWindowsHost(windowsHost, relay.run);
}

}  // namespace qym::cli
