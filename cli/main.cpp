// qymhost: the command-line host for QYM Math module files.
//
//   qymhost info MODULE...            descriptor and pin table
//   qymhost calc MODULE A=7 B=2 ...   one solve, as a host runs it
//   qymhost render MODULE ...         the Voltage module offline, to WAV
//   qymhost validate MODULE...        the interface checks
//   qymhost bench MODULE              throughput against a plain copy
//
// Exit status 0 only on success; 1 when a command fails (a check failed, a
// file could not be used); 2 for a usage error.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

#include "cli/cli_config.h"
#include "cli/command_error.h"
#include "cli/commands.h"
#include "cli/module_loading.h"
#include "cli/relay_arguments.h"
#include "cli/wine_relay.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using namespace qym::cli;

constexpr int kUsageError = 2;

template <class Run>
int guarded(Run&& run) {
  try {
    return run();
  } catch (const CommandError& error) {
    std::fflush(stdout);
    std::cerr << "qymhost: " << error.what() << '\n';
    return error.exitStatus;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::cerr << "qymhost: " << error.what() << '\n';
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Output is the same bytes on both systems: no CR before every LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  CLI::App app{"qymhost: inspect, try, render, validate and benchmark QYM Math module files"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("qymhost ") + kVersion);
  // Module paths such as /work/dist/x.sem are paths on every system, not options.
  app.allow_windows_style_options(false);
  std::string windowsHost;
  app.add_option("--windows-host", windowsHost,
                 "qymhost.exe to run 32-bit Windows module files with under Wine (Linux only; also QYM_WINDOWS_HOST)");

  InfoOptions info;
  CLI::App* infoCommand = app.add_subcommand("info", "Show a module's descriptor and pin table");
  infoCommand->add_option("modules", info.modules, "Module files")->required();
  infoCommand->add_flag("--json", info.json, "Print JSON instead of tables");

  CalcOptions calc;
  CLI::App* calcCommand = app.add_subcommand(
      "calc", "Run one module as a host would and print A, B, C and Error after the assignments");
  calcCommand->add_option("module", calc.module, "Module file")->required();
  calcCommand->add_option("assignments", calc.assignments,
                          "Pin changes in order: A=7 B=2 (also Formula=..., Calculate=..., \"Rounding Mode\"=...)");
  calcCommand->add_option("-f,--formula", calc.formula, "Formula: list text (\"a/b->c\") or number 0..15");
  calcCommand->add_option("-c,--calculate", calc.calculate, "Calculate mode: list text (\"AC>b & Bc>a\") or number 0..8");
  calcCommand->add_option("-r,--rounding", calc.rounding, "Rounding Mode: \"Truncate\", \"Round Off\", \"Round Up\" or 0..2");
  calcCommand->add_flag("--trace", calc.trace, "Print every host call the module made, with clock, pin, status and value");
  calcCommand->add_flag("--json", calc.json, "Print JSON");

  RenderOptions render;
  CLI::App* renderCommand = app.add_subcommand("render", "Render the Voltage module offline into a WAV file");
  renderCommand->add_option("module", render.module, "Module file")->required();
  renderCommand->add_option("-f,--formula", render.formula, "Formula: list text or number");
  renderCommand->add_option("--a", render.sourceA,
                            "Input A: a constant (static), sine:HZ[:AMP[:OFFSET]], square:HZ[:AMP], ramp:FROM:TO, "
                            "noise[:AMP] or a WAV file (streaming)")
      ->capture_default_str();
  renderCommand->add_option("--b", render.sourceB, "Input B, as --a")->capture_default_str();
  renderCommand->add_option("-o,--output", render.output, "WAV file to write (32-bit float)")->required();
  renderCommand->add_option("--rate", render.rate, "Sample rate in Hz (default: a WAV input's, else 44100)");
  renderCommand->add_option("--block", render.block, "Samples per process call")->capture_default_str()
      ->check(CLI::Range(1, 1 << 20));
  renderCommand->add_option("--seconds", render.seconds, "Length (default: a WAV input's, else 1)");
  renderCommand->add_flag("--raw", render.rawOutput, "Write raw 32-bit float samples instead of WAV");
  bool noProgress = false;
  renderCommand->add_flag("--no-progress", noProgress, "No progress bar");

  ValidateOptions validate;
  std::string seedText, memoryLimitText;
  CLI::App* validateCommand = app.add_subcommand("validate", "Check module files against the interface rules");
  validateCommand->add_option("modules", validate.modules, "Module files");
  CLI::Option* seedOption = validateCommand->add_option("--seed", seedText, "Seed of the random cases (printed on every run)");
  validateCommand->add_option("--level", validate.level, "Thoroughness 1..10")->capture_default_str()
      ->check(CLI::Range(1, 10));
  CLI::Option* junitOption = validateCommand->add_option("--junit", validate.junit, "Also write a JUnit XML report");
  validateCommand->add_option("--check", validate.checks,
                              "Run only the checks matching this pattern (* and ?; repeatable; see --list)")
      ->allow_extra_args(false);
  validateCommand->add_option("--skip", validate.skips, "Leave out the checks matching this pattern (repeatable)")
      ->allow_extra_args(false);
  validateCommand->add_flag("--list", validate.listChecks, "List the checks and the rules they enforce");
  validateCommand->add_flag("--json", validate.json, "Print JSON instead of tables");
  validateCommand->add_option("--timeout", validate.timeoutSeconds, "Seconds a check may take before it counts as crashed")
      ->capture_default_str();
  validateCommand->add_option("--memory-limit", memoryLimitText,
                              "Memory a check's processes may use before it counts as crashed (4G; K, M, G or bytes)");
  validateCommand->add_option("--repeat", validate.repeat, "Run every check N times, with seeds SEED, SEED+1, ...")
      ->capture_default_str();
  validateCommand->add_flag("--randomise", validate.randomise, "Run the checks in an order drawn from the seed");
  validateCommand->add_flag("--in-process", validate.inProcess,
                            "Run the one selected check in this process, without a child, for a debugger");

  std::string childModule, childCheck;
  std::uint64_t childSeed = 0;
  int childLevel = 5;
  std::uintptr_t childReport = 0;
  CLI::App* childCommand = app.add_subcommand("validate-child", "");  // internal: one check in a child process
  childCommand->group("");
  childCommand->add_option("module", childModule)->required();
  childCommand->add_option("--check", childCheck)->required();
  childCommand->add_option("--seed", childSeed)->required();
  childCommand->add_option("--level", childLevel);
  childCommand->add_option("--report-handle", childReport)->required();

  BenchOptions bench;
  CLI::App* benchCommand = app.add_subcommand(
      "bench", "Measure the Voltage module per formula and family, or an event-rate module per event");
  benchCommand->add_option("module", bench.module, "Module file")->required();
  benchCommand->add_option("--block", bench.block, "Samples per process call")->capture_default_str()
      ->check(CLI::Range(1, 1 << 16));
  benchCommand->add_option("--time", bench.secondsPerCase, "Seconds measured per case")->capture_default_str();
  benchCommand->add_flag("--json", bench.json, "Print JSON");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? 0 : kUsageError;
  }

  return guarded([&]() -> int {
    if (*infoCommand) {
      if (anyNeedsWindowsHost(info.modules)) return relayInfo(findWindowsHost(windowsHost), info);
      return runInfo(info);
    }
    if (*calcCommand) {
      if (needsWindowsHost(resolveModulePath(calc.module))) return relayCalc(findWindowsHost(windowsHost), calc);
      return runCalc(calc);
    }
    if (*renderCommand) {
      render.progress = !noProgress;
      if (needsWindowsHost(resolveModulePath(render.module))) return relayRender(findWindowsHost(windowsHost), render);
      return runRender(render);
    }
    if (*validateCommand) {
      if (*seedOption) validate.seed = parseSeed(seedText);
      if (!memoryLimitText.empty()) validate.memoryBytes = parseMemoryLimit(memoryLimitText);
      validate.junitGiven = junitOption->count() > 0;
      checkValidateOptions(validate);
      if (anyNeedsWindowsHost(validate.modules)) return relayValidate(findWindowsHost(windowsHost), validate);
      return runValidate(validate);
    }
    if (*childCommand) return runValidateChild(childModule, childCheck, childSeed, childLevel, childReport);
    if (*benchCommand) {
      if (needsWindowsHost(resolveModulePath(bench.module))) return relayBench(findWindowsHost(windowsHost), bench);
      return runBench(bench);
    }
    return kUsageError;
  });
}
