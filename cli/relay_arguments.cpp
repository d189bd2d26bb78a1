#include "cli/relay_arguments.h"

#include <cstdlib>
#include <filesystem>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "cli/cli_config.h"
#include "cli/command_error.h"
#include "cli/module_loading.h"
#include "cli/safe_text.h"

namespace qym::cli {

bool anyNeedsWindowsHost(const std::vector<std::string>& modules) {
  std::size_t windows = 0;
  for (const std::string& module : modules) windows += needsWindowsHost(resolveModulePath(module)) ? 1 : 0;
  if (windows != 0 && windows != modules.size()) {
    throw CommandError(
        "the list mixes Windows module files with files this qymhost loads itself; give them in "
        "separate commands",
        kUsageError);
  }
  return windows != 0;
}

std::string windowsHostFor(const CommonOptions& common) {
  const std::string found = findWindowsHost(common.windowsHost);
  const char* fromEnvironment = std::getenv("QYM_WINDOWS_HOST");
  const bool named = !common.windowsHost.empty() || (fromEnvironment != nullptr && *fromEnvironment != '\0');
  if (!named) return found;
  // A program the user named must be our qymhost.exe of this version, not
  // a module file or another 32-bit program that would run in its place.
  const std::string namedBy = !common.windowsHost.empty() ? "--windows-host" : "QYM_WINDOWS_HOST";
  const std::string shown = !common.windowsHost.empty() ? common.windowsHost : fromEnvironment;
  const std::string expected = std::string("qymhost ") + kVersion + "\n";
  WindowsHostRun handshake;
  handshake.arguments = {"--version"};
  std::string answer;
  handshake.captured = &answer;
  const int status = runWindowsHost(found, handshake);
  if (status == 127) throw CommandError(wineMissing());
  if (status != 0 || answer != expected) {
    std::string first = answer.substr(0, answer.find('\n'));
    if (first.size() > 80) first = first.substr(0, 80) + "...";
    throw CommandError(namedBy + " names " + shown + ", which is not qymhost.exe " + kVersion +
                           " (asked for --version, " +
                           (first.empty() ? "it said nothing" : "it said \"" + printableText(first) + "\"") +
                           (status != 0 ? " and ended with status " + std::to_string(status) : "") + ")",
                       kUsageError);
  }
  return found;
}

int Relay::start(const std::string& windowsHost) {
  const int status = runWindowsHost(windowsHost, run);
  // The statuses qymhost documents pass through; anything else means
  // qymhost.exe did not end as it ends itself.
  if (status == 0 || status == 1 || status == kUsageError) return status;
  if (status == 127) throw CommandError(wineMissing());
  throw CommandError("qymhost.exe ended with status " + std::to_string(status) +
                     ", which it never ends with itself (the module, Wine or a signal ended it)");
}

std::string wineMissing() {
  return "Wine runs Windows module files here and could not be started; install it (Debian packages wine and "
         "wine32) or give a module file of this system";
}

bool relayErrorsGoToTerminal() {
#ifdef _WIN32
  return false;
#else
  return isatty(2) != 0;
#endif
}

std::string Relay::windowsPath(const std::string& path) {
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

std::string Relay::modulePath(const std::string& module) {
  const std::string path = resolveModulePath(module);
  checkWindowsModuleFile(path);
  return windowsPath(path);
}

void Relay::append(const std::string& option, const std::string& value) {
  if (value.empty()) return;
  run.arguments.push_back(option);
  run.arguments.push_back(value);
}

}  // namespace qym::cli
