// qymhost help [COMMAND]: the commands, or one command's options.
#pragma once

#include <string>

#include "cli/command.h"

namespace qym::cli {

// Added last, so that it knows every other command of `app`.
Command addHelp(CLI::App& app);

// "info, calc, ... and help": the commands a user can give, in the order
// they were added.
std::string commandNames(const CLI::App& app);

}  // namespace qym::cli
