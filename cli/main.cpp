// qymhost: the command-line host for QYM Math module files.
//
//   qymhost info MODULE...            descriptor and pin table
//   qymhost calc MODULE A=7 B=2 ...   one solve, as a host runs it
//   qymhost render MODULE ...         the Voltage module offline, to WAV
//   qymhost validate MODULE...        the interface checks
//   qymhost bench MODULE              throughput against a plain copy
//   qymhost help [COMMAND]            the commands, or one command's options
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
#include "cli/stop_signals.h"
#include "cli/wine_relay.h"
#include "host/windows_text.h"

#include <cmath>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using namespace qym::cli;

constexpr int kUsageError = 2;

// Runs a command and turns what it throws into an exit status. Handlers are tried in order, and
// CommandError stands ahead of std::exception so that its own exitStatus is returned instead of
// the general 1. endAsStopped is relied on not to come back, as no return follows it.
template <class Run>
int guarded(Run&& run) {
  try {
    return run();
  } catch (const Stopped& stopped) {
    endAsStopped(stopped.signal);
  } catch (const CommandError& error) {
    // Buffered standard output goes out first, so that on a shared terminal the message follows
    // the results printed before it.
    std::fflush(stdout);
    std::cerr << "qymhost: " << error.what() << '\n';
    return error.exitStatus;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::cerr << "qymhost: " << error.what() << '\n';
    return 1;
  }
}

// "--arguments-from FILE": the arguments, each ended by a NUL byte, as the
// Linux qymhost passes a list too long for a Windows command line.
std::vector<std::string> argumentsFromFile(const std::string& path) {
  std::ifstream in(qym::host::pathFromUtf8(path), std::ios::binary);
  if (!in) throw CommandError("cannot read " + path, 2);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  // For the bytes "a", NUL, "b", NUL, start goes 0, 2, 4 and stops at the size, giving "a" and "b"
  // with no empty argument at the end. Two NULs in a row do give an empty argument, and a last one
  // without its NUL is still taken.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\0', start);
    arguments.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

// The first word that is not an option of qymhost itself: the command.
const char* commandWord(int argc, char** argv) {
  // Works on the raw arguments, before CLI11 has seen them. The value of --windows-host is a
  // separate word and has to be stepped over, or its path would pass for the command; written as
  // --windows-host=PATH it is one word and falls under the test for a leading dash.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--windows-host") {
      ++i;
      continue;
    }
    if (word.rfind('-', 0) == 0) continue;
    return argv[i];
  }
  return nullptr;
}

// A length of time that a run can take: above 0 and finite.
CLI::Validator positiveSeconds() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // strtod stops at the first character it can't use, so "5s" leaves end on the "s" and is
        // refused, and text without a number leaves end at the start. "inf" and "nan" do parse,
        // hence isfinite. To CLI11 an empty result means the value is valid.
        if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value <= 0.0 || value > 3600.0) {
          return "a number of seconds above 0 and at most 3600, not " + text;
        }
        return {};
      },
      "SECONDS");
}

// qymhost with its arguments in UTF-8.
int runQymhost(int argc, char** argv) {
#ifdef _WIN32
  // Output is the same bytes on both systems: no CR before every LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  installStopHandlers();
  // These two own what argv points to once the arguments come from a file: the strings and the
  // pointer array. They are declared outside the block because parsing further down still reads
  // through argv.
  std::vector<std::string> fromFile;
  std::vector<char*> fileArgv;
  // Taken only when the option and its file are the whole command line; in any other position the
  // words go to the parser like the rest.
  if (argc == 3 && std::string(argv[1]) == "--arguments-from") {
    // Run through guarded so that an unreadable file gives the usual message and status 2 rather
    // than an uncaught exception.
    const int status = guarded([&] {
      fromFile = argumentsFromFile(argv[2]);
      return 0;
    });
    if (status != 0) return status;
    fileArgv.push_back(argv[0]);
    // Pointers are taken only once fromFile is complete: adding a string later could move the
    // others and leave these dangling. The program name stays at index 0, where the parser expects
    // it.
    for (std::string& argument : fromFile) fileArgv.push_back(argument.data());
    argc = static_cast<int>(fileArgv.size());
    // The closing null follows C's convention for argv and is added after argc was computed, so it
    // isn't counted as an argument.
    fileArgv.push_back(nullptr);
    argv = fileArgv.data();
  }
  CLI::App app{"qymhost: inspect, try, render, validate and benchmark QYM Math module files"};
  // Exactly one command per run: CLI11 reports none, or a second one, as a parse error.
  app.require_subcommand(1);
  const std::string version = std::string("qymhost ") + kVersion;
  app.set_version_flag("--version", version);
  // One line for a usage error, as for every other error.
  app.failure_message(
      [](const CLI::App*, const CLI::Error& error) { return std::string("qymhost: ") + error.what() + "\n"; });
  app.footer("Run \"qymhost help COMMAND\" or \"qymhost COMMAND --help\" for a command's options.");
  // Module paths such as /work/dist/x.sem are paths on every system, not options.
  app.allow_windows_style_options(false);
  std::string windowsHost;
  app.add_option("--windows-host", windowsHost,
                 "qymhost.exe to run 32-bit Windows module files with under Wine (Linux only; also QYM_WINDOWS_HOST; "
                 "default: build/windows/bin/qymhost.exe, where the windows preset builds it, else qymhost.exe beside "
                 "qymhost)");

  InfoOptions info;
  CLI::App* infoCommand = app.add_subcommand("info", "Show a module's descriptor and pin table");
  infoCommand->add_option("modules", info.modules, "Module files")->required();
  infoCommand->add_flag("--json", info.json, "Print JSON instead of tables");

  CalcOptions calc;
  CLI::App* calcCommand =
      app.add_subcommand("calc", "Run one module as a host would and print A, B, C and Error after the assignments");
  calcCommand->add_option("module", calc.module, "Module file")->required();
  calcCommand->add_option("assignments", calc.assignments,
                          "Pin changes in order: A=7 B=2 (also Formula=..., Calculate=..., \"Rounding Mode\"=...)");
  calcCommand->add_option("-f,--formula", calc.formula, "Formula: list text (\"a/b->c\") or number 0..15");
  calcCommand->add_option("-c,--calculate", calc.calculate,
                          "Calculate mode: list text (\"AC>b & Bc>a\") or number 0..8");
  calcCommand->add_option("-r,--rounding", calc.rounding,
                          "Rounding Mode: \"Truncate\", \"Round Off\", \"Round Up\" or 0..2");
  calcCommand->add_flag("--trace", calc.trace,
                        "Print every host call the module made, with clock, pin, status and value");
  calcCommand->add_flag("--json", calc.json, "Print JSON");

  RenderOptions render;
  CLI::App* renderCommand =
      app.add_subcommand("render", "Render the Voltage module offline into a sound file (WAV, FLAC) or raw samples");
  renderCommand->add_option("module", render.module, "Module file")->required();
  renderCommand->add_option("-f,--formula", render.formula, "Formula: list text or number");
  renderCommand
      ->add_option("--a", render.sourceA,
                   "Input A: a constant (static), sine:HZ[:AMPLITUDE[:OFFSET]], square:HZ[:AMPLITUDE], "
                   "ramp:FROM:TO, noise[:AMPLITUDE[:SEED]], a sound file or raw:FILE (streaming)")
      ->capture_default_str();
  renderCommand->add_option("--b", render.sourceB, "Input B, as --a")->capture_default_str();
  // Counted from 1 for the user and kept apart from render, whose channels count from 0; the
  // render branch below converts them.
  int channelA = 1, channelB = 1;
  renderCommand->add_option("--a-channel", channelA, "The channel of a sound file that feeds A, from 1")
      ->check(CLI::Range(1, 1024));
  renderCommand->add_option("--b-channel", channelB, "The channel of a sound file that feeds B, from 1")
      ->check(CLI::Range(1, 1024));
  renderCommand->add_option("-o,--output", render.output, "File to write, or - for standard output")->required();
  renderCommand
      ->add_option("-t,--type", render.outputType,
                   "wav, flac or raw (default: by the output's name, .flac or .raw, else wav)")
      ->check(CLI::IsMember({"wav", "flac", "raw"}));
  renderCommand
      ->add_option("-b,--bits", render.bits,
                   "Bits per sample: 16, 24 or 32 (float; WAV and raw only); "
                   "default 32 for WAV, 24 for FLAC")
      ->check(CLI::IsMember({16, 24, 32}));
  renderCommand->add_option("--rate", render.rate, "Sample rate in Hz (default: a sound file input's, else 44100)");
  renderCommand->add_option("--block", render.block, "Samples per process call")
      ->capture_default_str()
      ->check(CLI::Range(1, 1 << 20));
  renderCommand->add_option("--seconds", render.seconds, "Length (default: a sound file input's, else 1)");
  // Held outside render because --raw is only another way to give --type raw; the two are
  // reconciled after parsing, when both are known.
  bool rawOutput = false;
  renderCommand->add_flag("--raw", rawOutput, "Write raw 32-bit float samples (as --type raw)");
  bool noProgress = false;
  renderCommand->add_flag("--no-progress", noProgress, "No progress bar");
  // Internal: the Linux qymhost shows qymhost.exe's bar on its terminal.
  renderCommand->add_flag("--progress-anywhere", render.progressAnywhere)->group("");

  ValidateOptions validate;
  // Both are read as plain text and converted after parsing, inside guarded, so that parseSeed and
  // parseMemoryLimit can report a bad value by throwing.
  std::string seedText, memoryLimitText;
  CLI::App* validateCommand = app.add_subcommand("validate", "Check module files against the interface rules");
  // Not marked required, unlike the modules of info, so that --list can be parsed without naming a
  // module.
  validateCommand->add_option("modules", validate.modules, "Module files");
  // The option is kept, not just its text, so that the code below can tell whether a seed was
  // given at all; junitOption serves the same end.
  CLI::Option* seedOption =
      validateCommand->add_option("--seed", seedText, "Seed of the random cases (printed on every run)");
  validateCommand->add_option("--level", validate.level, "Thoroughness 1..10")
      ->capture_default_str()
      ->check(CLI::Range(1, 10));
  CLI::Option* junitOption = validateCommand->add_option("--junit", validate.junit, "Also write a JUnit XML report");
  validateCommand
      ->add_option("--check", validate.checks,
                   "Run only the checks matching this pattern (* and ?; repeatable; see --list)")
      ->allow_extra_args(false);
  // A vector option in CLI11 takes all the plain words that follow it. With that turned off,
  // "--skip PATTERN x.sem" leaves x.sem to the modules instead of making it a second pattern;
  // --check needs the same.
  validateCommand->add_option("--skip", validate.skips, "Leave out the checks matching this pattern (repeatable)")
      ->allow_extra_args(false);
  validateCommand->add_flag("--list", validate.listChecks, "List the checks and the rules they enforce");
  validateCommand->add_flag("--json", validate.json, "Print JSON instead of tables");
  validateCommand
      ->add_option("--timeout", validate.timeoutSeconds, "Seconds a check may take before it counts as crashed")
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
  // The empty group keeps the command out of the help listing, and the loops below also read it as
  // the mark of an internal command: it gets no --version flag and can't be a help topic.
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
  benchCommand->add_option("--block", bench.block, "Samples per process call")
      ->capture_default_str()
      ->check(CLI::Range(1, 1 << 16));
  benchCommand->add_option("--time", bench.secondsPerCase, "Seconds measured per case")
      ->capture_default_str()
      ->check(positiveSeconds());

  std::string helpTopic;
  CLI::App* helpCommand = app.add_subcommand("help", "Show the commands, or one command's options");
  helpCommand->add_option("command", helpTopic, "The command to explain");

  // Every command answers --version, as qymhost itself does.
  for (CLI::App* command : app.get_subcommands({})) {
    // get_subcommands({}) gives the registered commands, while the call without an argument gives
    // only those that were parsed. The loop therefore has to come after the last add_subcommand,
    // or a later command would miss the flag.
    if (!command->get_group().empty()) command->set_version_flag("--version", version);
  }

  // An unknown command is caught before parsing so that the message can list the real ones. When
  // there is no command word, as with a lone --version, the parser decides.
  if (const char* word = commandWord(argc, argv); word != nullptr) {
    bool known = false;
    // Internal commands count as known here too, or a child process started with validate-child
    // would be turned away.
    for (const CLI::App* command : app.get_subcommands({})) known = known || command->get_name() == word;
    if (!known) {
      std::cerr << "qymhost: unknown command \"" << word
                << "\"; the commands are info, calc, render, validate, bench and help (qymhost help)\n";
      return kUsageError;
    }
  }
  benchCommand->add_flag("--json", bench.json, "Print JSON");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version also arrive as ParseError, with status 0, and exit prints their text.
    // CLI11 has its own numbers for the real errors, which are all reported as 2 here.
    const int status = app.exit(error);
    return status == 0 ? 0 : kUsageError;
  }

  // From here on the options are parsed, and whatever a command throws becomes an exit status in
  // guarded. The lambda captures by reference, which holds because guarded runs it at once.
  return guarded([&]() -> int {
#ifndef _WIN32
    // A program named here must be one, also when nothing needs it.
    if (!windowsHost.empty()) checkWindowsHost(windowsHost, "--windows-host");
#endif
    if (*helpCommand) {
      if (helpTopic.empty()) {
        // app.help() would describe the command that was given: help.
        std::cout << app.get_formatter()->make_help(&app, "qymhost", CLI::AppFormatMode::Normal);
        return 0;
      }
      // Internal commands are passed over, so asking for help on validate-child ends in the same
      // error as a name that doesn't exist.
      for (CLI::App* command : app.get_subcommands({})) {
        if (command->get_name() == helpTopic && !command->get_group().empty()) {
          std::cout << command->help();
          return 0;
        }
      }
      throw CommandError("unknown command \"" + helpTopic +
                             "\"; the commands are info, calc, render, validate, "
                             "bench and help",
                         kUsageError);
    }
    if (*infoCommand) {
      // One module that needs the Windows host sends the whole list there, so a mixed list is
      // still answered by a single run. findWindowsHost is called only on this path, so a run
      // without such modules doesn't depend on finding qymhost.exe.
      if (anyNeedsWindowsHost(info.modules)) return relayInfo(findWindowsHost(windowsHost), info);
      return runInfo(info);
    }
    if (*calcCommand) {
      if (needsWindowsHost(resolveModulePath(calc.module))) return relayCalc(findWindowsHost(windowsHost), calc);
      return runCalc(calc);
    }
    if (*renderCommand) {
      render.progress = !noProgress;
      // Channel 1 on the command line becomes index 0. This and the --raw handling come before the
      // choice between relayRender and runRender, so both get the same finished options.
      render.channelA = channelA - 1;
      render.channelB = channelB - 1;
      if (rawOutput) {
        // "--raw --type raw" agrees with itself and passes; "--raw --type wav" is a usage error,
        // since neither can be preferred.
        if (!render.outputType.empty() && render.outputType != "raw") {
          throw CommandError("--raw and --type " + render.outputType + " ask for different files", kUsageError);
        }
        render.outputType = "raw";
      }
      if (needsWindowsHost(resolveModulePath(render.module))) return relayRender(findWindowsHost(windowsHost), render);
      return runRender(render);
    }
    if (*validateCommand) {
      // parseSeed runs only for a seed that was given; otherwise validate.seed keeps the value it
      // was built with.
      if (*seedOption) validate.seed = parseSeed(seedText);
      if (!memoryLimitText.empty()) validate.memoryBytes = parseMemoryLimit(memoryLimitText);
      // Counting uses of the option tells "--junit" with an empty name from no --junit at all,
      // which the string alone could not.
      validate.junitGiven = junitOption->count() > 0;
      // The options are checked before the modules are looked at, so a bad combination is reported
      // the same way whether the run is relayed or not.
      checkValidateOptions(validate);
      if (anyNeedsWindowsHost(validate.modules)) return relayValidate(findWindowsHost(windowsHost), validate);
      return runValidate(validate);
    }
    // Not relayed: the child runs its one check in the program that was started.
    if (*childCommand) return runValidateChild(childModule, childCheck, childSeed, childLevel, childReport);
    if (*benchCommand) {
      if (needsWindowsHost(resolveModulePath(bench.module))) return relayBench(findWindowsHost(windowsHost), bench);
      return runBench(bench);
    }
    // The parser demands a command and each registered one returns above, so this only gives the
    // lambda a result on its last path.
    return kUsageError;
  });
}

}  // namespace

#ifdef _WIN32
// The arguments come as the wide strings Windows keeps them in (linked with
// -municode, so that the C runtime splits the command line as it always
// does); converted once here, everything after works on UTF-8. Output
// stays UTF-8 bytes: the Linux qymhost reads them from a pipe, and a console
// shows them in its own code page.
int wmain(int argc, wchar_t** wideArgv) {
  std::vector<std::string> arguments;
  // The strings are all converted before the next loop takes pointers into them, since a growing
  // vector may move its elements. arguments has to outlive the call to runQymhost, which works on
  // those pointers.
  for (int i = 0; i < argc; ++i) arguments.push_back(qym::host::narrow(wideArgv[i]));
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return runQymhost(argc, argv.data());
}
#else
int main(int argc, char** argv) { return runQymhost(argc, argv); }
#endif
