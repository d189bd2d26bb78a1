#include "cli/module_loading.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cli/command_error.h"
#include "cli/module_file.h"
#include "host/windows_text.h"

namespace qym::cli {

std::string resolveModulePath(const std::string& argument) {
  std::error_code ignored;
  if (std::filesystem::is_regular_file(host::pathFromUtf8(argument), ignored)) return argument;
  const bool bareName = argument.find_first_of("/\\.") == std::string::npos;
  if (bareName) {
    const std::string found = host::modulePath(argument);
    if (std::filesystem::is_regular_file(host::pathFromUtf8(found), ignored)) return found;
    throw CommandError("no module file " + argument + " (looked for " + found + ")");
  }
  throw CommandError("no module file " + argument);
}

void checkModuleFile(const std::string& path) {
  if (std::FILE* file = host::openFile(path, "rb"); file == nullptr) {
    throw CommandError("cannot read " + path + ": " + std::strerror(errno));
  } else {
    std::fclose(file);
  }
  if (const std::string problem = moduleLoadProblem(path); !problem.empty()) {
    throw CommandError("not a module file: " + path + " (" + problem + ")");
  }
}

void checkWindowsModuleFile(const std::string& path) {
  if (std::FILE* file = host::openFile(path, "rb"); file == nullptr) {
    throw CommandError("cannot read " + path + ": " + std::strerror(errno));
  } else {
    std::fclose(file);
  }
  if (const std::string problem = windowsModuleProblem(path); !problem.empty()) {
    throw CommandError("not a module file: " + path + " (" + problem + ")");
  }
}

std::unique_ptr<host::ModuleLibrary> loadModule(const std::string& path) {
  checkModuleFile(path);
  std::string error;
  auto library = host::ModuleLibrary::load(path, &error);
  if (!library) throw CommandError(error);
  return library;
}

}  // namespace qym::cli
