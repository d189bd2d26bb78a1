// qymhost validate: every selected check on every module file, one child
// process per check, a line per check as it finishes, and a summary whose
// counts are the exit status's.
#include "cli/validate_command.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>

#include "cli/cli_config.h"
#include "cli/command_error.h"
#include "cli/json_output.h"
#include "cli/module_loading.h"
#include "cli/module_shape.h"
#include "cli/relay_arguments.h"
#include "cli/safe_text.h"
#include "cli/standard_streams.h"
#include "cli/text_table.h"
#include "cli/validate/report.h"
#include "cli/validate/rules.h"
#include "cli/validate/runner.h"
#include "cli/value_text.h"
#include "cli/wine_relay.h"
#include "host/windows_text.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace qym::cli {
namespace {

// A limit below what a check needs to load a module cannot be met.
constexpr std::uint64_t kLeastMemory = std::uint64_t{64} << 20;

std::vector<const CheckDefinition*> selectChecks(const ValidateOptions& options) {
  const auto all = allChecks();
  for (const auto* patterns : {&options.checks, &options.skips}) {
    for (const std::string& pattern : *patterns) {
      const bool matches = std::any_of(
          all.begin(), all.end(), [&](const CheckDefinition& check) { return matchesPattern(pattern, check.name); });
      if (!matches) throw CommandError("no check matches " + pattern + " (see qymhost validate --list)", kUsageError);
    }
  }
  std::vector<const CheckDefinition*> checks;
  for (const CheckDefinition& check : all) {
    const auto matches = [&](const std::string& pattern) { return matchesPattern(pattern, check.name); };
    const bool chosen = options.checks.empty() || std::any_of(options.checks.begin(), options.checks.end(), matches);
    if (chosen && std::none_of(options.skips.begin(), options.skips.end(), matches)) checks.push_back(&check);
  }
  if (checks.empty()) throw CommandError("--skip leaves no check to run", kUsageError);
  return checks;
}

// The order of one module's checks in one repeat: drawn from the seed with
// a shuffle of our own, so that it is the same in every build.
void shuffle(std::vector<const CheckDefinition*>& checks, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  for (std::size_t i = checks.size(); i > 1; --i) std::swap(checks[i - 1], checks[random() % i]);
}

#ifndef _WIN32
// An interrupted run ends the check's child before it goes.
void endChildAndLeave(int signal) {
  endRunningChild();
  ::signal(signal, SIG_DFL);
  raise(signal);
}
#endif

}  // namespace

std::uint64_t parseMemoryLimit(const std::string& text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const std::string unit = text.substr(digits);
  int shift = -1;
  if (unit.empty()) shift = 0;
  if (unit == "K" || unit == "KiB") shift = 10;
  if (unit == "M" || unit == "MiB") shift = 20;
  if (unit == "G" || unit == "GiB") shift = 30;
  const auto bad = [&](const std::string& why) {
    return CommandError("--memory-limit " + text + ": " + why, kUsageError);
  };
  if (digits == 0 || shift < 0 || digits > 12)
    throw bad("give bytes, or a number with K, M or G (binary units): 512M, 4G");
  const std::uint64_t bytes = std::stoull(text.substr(0, digits)) << shift;
  if (bytes < kLeastMemory) throw bad("less than the 64 MiB a check needs");
  if (bytes > (std::uint64_t{1} << 46)) throw bad("more than 64 TiB");
  return bytes;
}

std::uint64_t parseSeed(const std::string& text) {
  const bool digitsOnly =
      !text.empty() && text.size() <= 20 && text.find_first_not_of("0123456789") == std::string::npos;
  if (digitsOnly) {
    try {
      return std::stoull(text);
    } catch (const std::exception&) {
    }
  }
  throw CommandError("--seed " + text + ": not a whole number from 0 to 18446744073709551615", kUsageError);
}

void checkValidateOptions(const ValidateOptions& options) {
  if (!(options.timeoutSeconds > 0) || !std::isfinite(options.timeoutSeconds)) {
    throw CommandError("--timeout " + formatDouble(options.timeoutSeconds) + ": not a number of seconds above 0",
                       kUsageError);
  }
  if (options.repeat < 1) {
    throw CommandError("--repeat " + std::to_string(options.repeat) + ": runs every check at least once", kUsageError);
  }
  if (options.junitGiven && options.junit.empty()) throw CommandError("--junit needs a file name", kUsageError);
  if (!options.listChecks && options.modules.empty()) throw CommandError("name at least one module file", kUsageError);
  if (options.listChecks) return;
  const auto checks = selectChecks(options);
  if (options.inProcess && (checks.size() != 1 || options.modules.size() != 1)) {
    throw CommandError("--in-process runs one check on one module file (select it with --check)", kUsageError);
  }
}

int runValidate(const ValidateOptions& options) {
  if (options.listChecks) {
    TextTable table({"check", "rule"});
    for (const CheckDefinition& check : allChecks()) table.addRow({check.name, check.rule});
    table.print(std::cout);
    return 0;
  }
  checkValidateOptions(options);
  // In this process the module's output would be ours; a child's is read apart.
  std::optional<ModuleOutputCapture> moduleOutput;
  if (options.inProcess) moduleOutput.emplace();
  const std::vector<const CheckDefinition*> selected = selectChecks(options);
  const std::uint64_t seed = options.seed.value_or(
      (static_cast<std::uint64_t>(std::random_device{}()) << 20) ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count() & 0xFFFFF));
#ifndef _WIN32
  signal(SIGINT, &endChildAndLeave);
  signal(SIGTERM, &endChildAndLeave);
  signal(SIGHUP, &endChildAndLeave);
#endif

  const std::string notIsolated = options.inProcess ? std::string() : checksNotIsolated();
  if (!options.json) {
    std::cout << "qymhost validate: seed " << seed << " (repeat with --seed " << seed << "), level " << options.level;
    if (options.repeat > 1) std::cout << ", " << options.repeat << " repeats";
    if (options.randomise) std::cout << ", checks in random order";
    if (options.inProcess) std::cout << ", in this process";
    std::cout << '\n';
#ifndef _WIN32
    // (Windows never isolates them; its JSON says so, the text does not each time.)
    if (!notIsolated.empty())
      std::cout << "checks not isolated: a module could stop or end the validator (" << notIsolated << ")\n";
#endif
  }
  const ChildLimits limits{options.timeoutSeconds, options.memoryBytes};
  std::vector<ModuleRun> modules;
  Counts counts;
  for (const std::string& argument : options.modules) {
    ModuleRun module{resolveModulePath(argument), {}};
    for (int repeat = 0; repeat < options.repeat; ++repeat) {
      const std::uint64_t runSeed = seed + static_cast<std::uint64_t>(repeat);
      if (!options.json) {
        std::cout << '\n' << module.path;
        if (options.repeat > 1) {
          std::cout << " (repeat " << repeat + 1 << " of " << options.repeat << ", seed " << runSeed << ")";
        }
        std::cout << '\n';
      }
      std::vector<const CheckDefinition*> checks = selected;
      if (options.randomise) shuffle(checks, runSeed);
      for (const CheckDefinition* check : checks) {
        const std::uint64_t seedOfCheck = checkSeed(runSeed, check->name);
        CheckRun run = options.inProcess ? runCheckInProcess(module.path, *check, seedOfCheck, options.level)
                                         : runCheckInChild(module.path, *check, seedOfCheck, options.level, limits);
        run.seed = runSeed;
        counts.add(run.outcome);
        if (!options.json) printCheck(std::cout, run);
        module.checks.push_back(std::move(run));
      }
    }
    modules.push_back(std::move(module));
  }
  const RunDescription description{seed, options.level, options.repeat, options.randomise, notIsolated};
  if (options.json) {
    writeJson(std::cout, modules, description, counts);
  } else {
    printSummary(std::cout, modules, description, counts);
  }
  if (!options.junit.empty()) writeJunit(options.junit, modules, description);
  return counts.failed + counts.crashed == 0 ? 0 : 1;
}

namespace {

// The options as given, before they become ValidateOptions.
struct ValidateArguments {
  ValidateOptions options;
  std::string seed, memoryLimit;
  CLI::Option* seedOption = nullptr;
  CLI::Option* junitOption = nullptr;
};

struct ChildArguments {
  std::string module, check;
  std::uint64_t seed = 0;
  int level = 5;
  std::uintptr_t report = 0;
};

}  // namespace

namespace {

// A CommandError unless `path` can be written: an existing file is opened
// for writing (and left as it is), a new one is made and removed again.
void checkReportWritable(const std::string& path) {
  std::error_code error;
  const auto where = host::pathFromUtf8(path);
  if (std::filesystem::is_directory(where, error)) throw CommandError("cannot write " + path + ": it is a folder");
  const bool existed = std::filesystem::exists(where, error);
  std::FILE* file = host::openFile(path, "ab");
  if (file == nullptr) throw CommandError("cannot write " + path + ": " + std::strerror(errno));
  std::fclose(file);
  if (!existed) std::filesystem::remove(where, error);
}

}  // namespace

Command addValidate(CLI::App& app) {
  auto given = std::make_shared<ValidateArguments>();
  ValidateOptions& options = given->options;
  CLI::App* command = app.add_subcommand("validate", "Check module files against the interface rules");
  command->add_option("modules", options.modules, "Module files");
  given->seedOption = command->add_option("--seed", given->seed, "Seed of the random cases (printed on every run)");
  command->add_option("--level", options.level, "Thoroughness 1..10")->capture_default_str()->check(CLI::Range(1, 10));
  given->junitOption = command->add_option("--junit", options.junit, "Also write a JUnit XML report");
  command
      ->add_option("--check", options.checks,
                   "Run only the checks matching this pattern (* and ?; repeatable; see --list)")
      ->allow_extra_args(false);
  command->add_option("--skip", options.skips, "Leave out the checks matching this pattern (repeatable)")
      ->allow_extra_args(false);
  command->add_flag("--list", options.listChecks, "List the checks and the rules they enforce");
  command->add_flag("--json", options.json, "Print JSON instead of tables");
  command->add_option("--timeout", options.timeoutSeconds, "Seconds a check may take before it counts as crashed")
      ->capture_default_str();
  command->add_option("--memory-limit", given->memoryLimit,
                      "Memory a check's processes may use before it counts as crashed (4G; K, M, G or bytes)");
  command->add_option("--repeat", options.repeat, "Run every check N times, with seeds SEED, SEED+1, ...")
      ->capture_default_str();
  command->add_flag("--randomise", options.randomise, "Run the checks in an order drawn from the seed");
  command->add_flag("--in-process", options.inProcess,
                    "Run the one selected check in this process, without a child, for a debugger");
  return {command, [given](const CommonOptions& common) {
            ValidateOptions validate = given->options;
            if (*given->seedOption) validate.seed = parseSeed(given->seed);
            if (!given->memoryLimit.empty()) validate.memoryBytes = parseMemoryLimit(given->memoryLimit);
            validate.junitGiven = given->junitOption->count() > 0;
            checkValidateOptions(validate);
            // A file that is not a module is refused once, as by the other
            // commands, not once per check; and a report that could not be
            // written is found before the checks run.
            for (const std::string& module : validate.modules) {
              const std::string path = resolveModulePath(module);
              if (needsWindowsHost(path)) {
                checkWindowsModuleFile(path);
              } else {
                checkModuleFile(path);
              }
            }
            if (!validate.junit.empty()) checkReportWritable(validate.junit);
            if (anyNeedsWindowsHost(validate.modules)) {
              return relayValidate(windowsHostFor(common), validate);
            }
            return runValidate(validate);
          }};
}

Command addValidateChild(CLI::App& app) {
  auto given = std::make_shared<ChildArguments>();
  CLI::App* command = app.add_subcommand("validate-child", "");
  command->group("");
  command->add_option("module", given->module)->required();
  command->add_option("--check", given->check)->required();
  command->add_option("--seed", given->seed)->required();
  command->add_option("--level", given->level);
  command->add_option("--report-handle", given->report)->required();
  return {command, [given](const CommonOptions&) {
            return runValidateChild(given->module, given->check, given->seed, given->level, given->report);
          }};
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
  const int status = relay.start(windowsHost);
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

}  // namespace qym::cli
