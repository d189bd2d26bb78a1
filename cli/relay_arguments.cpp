#include "cli/relay_arguments.h"

#include <filesystem>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "cli/command_error.h"
#include "cli/module_loading.h"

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

std::string windowsHostFor(const CommonOptions& common) { return findWindowsHost(common.windowsHost); }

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
