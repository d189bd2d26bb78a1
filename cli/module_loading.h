// The module file named on the command line, found and loaded.
#pragma once

#include <memory>
#include <string>

#include "host/module_library.h"

namespace qym::cli {

// An existing file as it is, or a bare name ("qym_math_f") looked up as our
// host does (QYM_MODULE_DIR, then beside qymhost). Throws CommandError when
// there is no such file.
std::string resolveModulePath(const std::string& argument);
// Throws CommandError when the file cannot be loaded; a file whose structure
// the loader would crash on is refused as "not a module file" first.
std::unique_ptr<host::ModuleLibrary> loadModule(const std::string& path);

}  // namespace qym::cli
