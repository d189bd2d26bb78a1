// What every command needs to hand its run to qymhost.exe under Wine
// (wine_relay.h): the arguments of that run, with the paths the Windows
// side reads in their Windows form and shown back as the user gave them,
// and a temporary folder for the files the two programs pass each other.
// Each command builds its own arguments in its own file.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/wine_relay.h"

namespace qym::cli {

// True when one of `modules` is for qymhost.exe; a usage CommandError when
// the list mixes such files with files this build loads itself.
bool anyNeedsWindowsHost(const std::vector<std::string>& modules);

// qymhost.exe for this run, as findWindowsHost finds it; one named by
// --windows-host or QYM_WINDOWS_HOST must answer --version as this
// qymhost does, else a usage CommandError.
std::string windowsHostFor(const CommonOptions& common);
// The message for a Wine that could not be started.
std::string wineMissing();

// True when our standard error is a terminal (never for qymhost.exe, which
// relays nothing).
bool relayErrorsGoToTerminal();

// The arguments of one run of qymhost.exe, and the files made for it.
struct Relay {
  WindowsHostRun run;
  TemporaryFolder folder;

  // The Windows form of a path the Windows side reads, remembered so that
  // the output shows the path as the user gave it.
  std::string windowsPath(const std::string& path);
  // A module argument found as the native commands find it, in Windows form.
  std::string modulePath(const std::string& module);
  // "--option value", or nothing for an empty value.
  void append(const std::string& option, const std::string& value);
  // Runs qymhost.exe; its status when it is one qymhost documents (0, 1,
  // 2), else a CommandError that says how it ended.
  int start(const std::string& windowsHost);
};

}  // namespace qym::cli
