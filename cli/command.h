// What a qymhost command hands main.cpp: the subcommand it added to the
// parser, and how to run it once the arguments are parsed. Each command
// lives in a file pair of its own (info_command.{h,cpp}, ...) with an
// add<Command>(CLI::App&) that declares its options and returns this;
// main.cpp only lists the commands and runs the one that was given.
#pragma once

#include <functional>
#include <string>

namespace CLI {
class App;
}

namespace qym::cli {

// The options of qymhost itself, given before the command's name.
struct CommonOptions {
  std::string windowsHost;  // --windows-host; empty: found as wine_relay.h says
};

struct Command {
  CLI::App* app = nullptr;  // the subcommand; true after parsing when it was given
  // Runs the command (here, or through the Wine relay) and returns the
  // exit status; throws CommandError or Stopped as any command code does.
  std::function<int(const CommonOptions&)> run;
};

}  // namespace qym::cli
