// Each subcommand handed to qymhost.exe under Wine (wine_relay.h): the
// options become its arguments again, with paths as Windows sees them and
// the WAV side (which the Windows build lacks) done here.
#pragma once

#include <string>
#include <vector>

#include "cli/commands.h"

namespace qym::cli {

// True when one of `modules` is for qymhost.exe; a CommandError when the
// list mixes such files with files this build loads itself.
bool anyNeedsWindowsHost(const std::vector<std::string>& modules);

int relayInfo(const std::string& windowsHost, const InfoOptions& options);
int relayCalc(const std::string& windowsHost, const CalcOptions& options);
int relayRender(const std::string& windowsHost, const RenderOptions& options);
int relayValidate(const std::string& windowsHost, const ValidateOptions& options);
int relayBench(const std::string& windowsHost, const BenchOptions& options);

}  // namespace qym::cli
