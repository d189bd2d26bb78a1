// A module file loaded for real: dlopen natively, LoadLibrary on Windows.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "frame/module_properties.h"

namespace qym::host {

class ModuleLibrary {
 public:
  // Loads `path`; null with `error` set when the file cannot be loaded or
  // lacks either export.
  static std::unique_ptr<ModuleLibrary> load(const std::string& path, std::string* error = nullptr);
  ~ModuleLibrary();
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;

  // The two exports, called through the host's FPU check:
  // `library.getModuleProperties()(0, &properties)`.
  struct GetModulePropertiesCall {
    GetModulePropertiesEntry entry;
    std::int32_t operator()(std::int32_t moduleIndex, ModuleProperties* properties) const;
  };
  struct MakeModuleCall {
    MakeModuleEntry entry;
    void* operator()(std::int32_t moduleIndex, std::int32_t kind, HostCallback callback,
                     std::uint32_t hostHandle) const;
  };

  const std::string& path() const { return path_; }
  GetModulePropertiesCall getModuleProperties() const { return {getModuleProperties_}; }
  MakeModuleCall makeModule() const { return {makeModule_}; }
  // The bare export address, which tells the loaded file apart.
  GetModulePropertiesEntry getModulePropertiesEntry() const { return getModuleProperties_; }
  // Any other symbol of the file, or null.
  void* symbol(const char* name) const;

 private:
  ModuleLibrary() = default;
  std::string path_;
  void* handle_ = nullptr;
  GetModulePropertiesEntry getModuleProperties_ = nullptr;
  MakeModuleEntry makeModule_ = nullptr;
};

// The module file named `baseName` ("qym_math_f") for this build: the
// platform's suffix (".sem" on Windows, ".so" natively), in the folder given
// by QYM_MODULE_DIR or else beside the running program.
std::string modulePath(std::string_view baseName);

// The running program's file, and its folder.
std::string programFile();
std::string programDirectory();

// The module file `baseName` of this build (modulePath), loaded once per
// program and kept loaded until it exits; throws std::runtime_error when it
// cannot be loaded.
const ModuleLibrary& loadedModule(std::string_view baseName);

}  // namespace qym::host
