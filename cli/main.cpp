// qymhost: the command-line host for QYM Math module files.
//
//   qymhost info MODULE...            descriptor and pin table
//   qymhost calc MODULE A=7 B=2 ...   one solve, as a host runs it
//   qymhost render MODULE ...         the Voltage module offline, to WAV
//   qymhost plot FILE -o PICTURE      a formula's curve, or a sound's waveform and spectrum
//   qymhost validate MODULE...        the interface checks
//   qymhost bench MODULE              throughput against a plain copy
//   qymhost help [COMMAND]            the commands, or one command's options
//
// Exit status 0 only on success; 1 when a command fails (a check failed, a
// file could not be used); kUsageError (2) for a usage error.
//
// Each command is a file pair of its own, NAME_command.{h,cpp}, with its
// options, its run and its relay to qymhost.exe (command.h); this file only
// lists the commands and runs the one that was given. A new command is a
// new file pair and one line in the list below (the build finds every
// *_command.cpp).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "cli/bench_command.h"
#include "cli/calc_command.h"
#include "cli/cli_config.h"
#include "cli/command_error.h"
#include "cli/help_command.h"
#include "cli/info_command.h"
#include "cli/plot/plot_command.h"
#include "cli/render_command.h"
#include "cli/stop_signals.h"
#include "cli/validate_command.h"
#include "cli/wine_relay.h"
#include "host/windows_text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using namespace qym::cli;

template <class Run>
int guarded(Run&& run) {
  try {
    return run();
  } catch (const Stopped& stopped) {
    endAsStopped(stopped.signal);
  } catch (const OutputClosed&) {
    return 0;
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

// "--arguments-from FILE": the arguments, each ended by a NUL byte, as the
// Linux qymhost passes a list too long for a Windows command line.
std::vector<std::string> argumentsFromFile(const std::string& path) {
  std::ifstream in(qym::host::pathFromUtf8(path), std::ios::binary);
  if (!in) throw CommandError("cannot read " + path, kUsageError);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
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

// "unknown option --frob ...", for the first word that the parser left over
// as an option of qymhost or of the command given; empty when there is none.
std::string unknownOption(const CLI::App& app) {
  const CLI::App* given = &app;
  for (const CLI::App* command : app.get_subcommands()) given = command;
  for (const CLI::App* where : {given, &app}) {
    for (const std::string& word : where->remaining()) {
      if (word.size() < 2 || word[0] != '-') continue;
      const std::string name = where == &app ? std::string("qymhost") : "qymhost " + where->get_name();
      return "unknown option " + word + " of " + name + " (" +
             (where == &app ? std::string("qymhost help") : "qymhost help " + where->get_name()) +
             " lists the options)";
    }
  }
  return {};
}

// qymhost with its arguments in UTF-8.
int runQymhost(int argc, char** argv) {
#ifdef _WIN32
  // Output is the same bytes on both systems: no CR before every LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  installStopHandlers();
  std::vector<std::string> fromFile;
  std::vector<char*> fileArgv;
  if (argc == 3 && std::string(argv[1]) == "--arguments-from") {
    const int status = guarded([&] {
      fromFile = argumentsFromFile(argv[2]);
      return 0;
    });
    if (status != 0) return status;
    fileArgv.push_back(argv[0]);
    for (std::string& argument : fromFile) fileArgv.push_back(argument.data());
    argc = static_cast<int>(fileArgv.size());
    fileArgv.push_back(nullptr);
    argv = fileArgv.data();
  }
  CLI::App app{"qymhost: inspect, try, render, validate and benchmark QYM Math module files"};
  app.require_subcommand(1);
  const std::string version = std::string("qymhost ") + kVersion;
  app.set_version_flag("--version", version);
  // One line for a usage error, as for every other error.
  app.failure_message(
      [](const CLI::App*, const CLI::Error& error) { return std::string("qymhost: ") + error.what() + "\n"; });
  app.footer("Run \"qymhost help COMMAND\" or \"qymhost COMMAND --help\" for a command's options.");
  // Module paths such as /work/dist/x.sem are paths on every system, not options.
  app.allow_windows_style_options(false);
  CommonOptions common;
  app.add_option("--windows-host", common.windowsHost,
                 "qymhost.exe to run 32-bit Windows module files with under Wine (Linux only; also QYM_WINDOWS_HOST; "
                 "default: build/windows/bin/qymhost.exe, where the windows preset builds it, else qymhost.exe beside "
                 "qymhost)");

  // The commands, in the order help lists them; help comes last.
  const std::vector<Command> commands = {
      addInfo(app),     addCalc(app),          addRender(app), addPlot(app),
      addValidate(app), addValidateChild(app), addBench(app),  addHelp(app),
  };

  // Every command answers --version, as qymhost itself does.
  for (CLI::App* command : app.get_subcommands({})) {
    if (!command->get_group().empty()) command->set_version_flag("--version", version);
  }

  if (const char* word = commandWord(argc, argv); word != nullptr) {
    bool known = false;
    for (const CLI::App* command : app.get_subcommands({})) known = known || command->get_name() == word;
    if (!known) {
      std::cerr << "qymhost: unknown command \"" << word << "\"; the commands are " << commandNames(app)
                << " (qymhost help)\n";
      return kUsageError;
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // An option nobody knows is the error to name, before what it left
    // missing ("A subcommand is required", "module is required").
    if (error.get_exit_code() != 0) {
      if (const std::string unknown = unknownOption(app); !unknown.empty()) {
        std::cerr << "qymhost: " << unknown << '\n';
        return kUsageError;
      }
    }
    const int status = app.exit(error);
    return status == 0 ? 0 : kUsageError;
  }

  return guarded([&]() -> int {
#ifndef _WIN32
    // A program named here must be one, also when nothing needs it.
    if (!common.windowsHost.empty()) checkWindowsHost(common.windowsHost, "--windows-host");
#endif
    for (const Command& command : commands) {
      if (*command.app) return command.run(common);
    }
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
