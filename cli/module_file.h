// What a module file is and what it exports, read from the file itself
// (without loading it): the ELF dynamic symbol table or the PE export
// directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qym::cli {

enum class ModuleFormat { Unknown, Elf32, Elf64, Pe32, Pe64 };

const char* toString(ModuleFormat format);

struct ExportedSymbol {
  std::string name;                      // empty for an export by ordinal only
  std::optional<std::uint32_t> ordinal;  // PE only
};

struct ModuleFileInfo {
  ModuleFormat format = ModuleFormat::Unknown;
  std::vector<ExportedSymbol> exports;  // every symbol the file makes visible
  std::string error;                    // why the file could not be read; empty when it could
};

ModuleFileInfo inspectModuleFile(const std::string& path);

// A 32-bit Windows module file, told by its PE header (not by its name).
bool isWindowsModuleFile(const std::string& path);

// The format that this build of qymhost can load itself.
ModuleFormat nativeModuleFormat();

// Why the loader must not be given `path`, or empty when it may: a file
// that is neither an ELF shared object of this build's class nor (on
// Windows) a 32-bit DLL, or whose headers, segments or sections reach past
// the end of the file (the loader maps those: touching a page beyond the end
// of a file is a bus error, and Windows says only "error 193" or loads what
// is there).
std::string moduleLoadProblem(const std::string& path);
// The same for a 32-bit Windows DLL on any build (the Linux qymhost checks
// one before it hands it to qymhost.exe).
std::string windowsModuleProblem(const std::string& path);

}  // namespace qym::cli
