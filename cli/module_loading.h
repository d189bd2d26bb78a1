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
// A CommandError (status 1) when `path` cannot be read ("cannot read PATH:
// why") or is not a module file this build can load, or that the loader
// could crash on ("not a module file: PATH (why)").
void checkModuleFile(const std::string& path);
// The same for a Windows module file that the Linux qymhost hands to
// qymhost.exe: checked here, before Wine starts.
void checkWindowsModuleFile(const std::string& path);
// Throws CommandError when the file cannot be loaded; checkModuleFile first.
std::unique_ptr<host::ModuleLibrary> loadModule(const std::string& path);

}  // namespace qym::cli
