#include "cli/module_loading.h"

#include <filesystem>

#include "cli/command_error.h"
#include "cli/module_file.h"

namespace qym::cli {

std::string resolveModulePath(const std::string& argument) {
  std::error_code ignored;
  if (std::filesystem::is_regular_file(argument, ignored)) return argument;
  const bool bareName = argument.find_first_of("/\\.") == std::string::npos;
  if (bareName) {
    const std::string found = host::modulePath(argument);
    if (std::filesystem::is_regular_file(found, ignored)) return found;
    throw CommandError("no module file " + argument + " (looked for " + found + ")");
  }
  throw CommandError("no module file " + argument);
}

std::unique_ptr<host::ModuleLibrary> loadModule(const std::string& path) {
  if (const std::string problem = elfLoadProblem(path); !problem.empty()) {
    throw CommandError("not a module file: " + path + " (" + problem + ")");
  }
  std::string error;
  auto library = host::ModuleLibrary::load(path, &error);
  if (!library) throw CommandError(error);
  return library;
}

}  // namespace qym::cli
