// qymhost info MODULE...: each module's descriptor and pin table.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace qym::cli {

struct InfoOptions {
  std::vector<std::string> modules;
  bool json = false;
};

Command addInfo(CLI::App& app);
// On module files this build loads itself.
int runInfo(const InfoOptions& options);
// On Windows module files, through qymhost.exe.
int relayInfo(const std::string& windowsHost, const InfoOptions& options);

}  // namespace qym::cli
