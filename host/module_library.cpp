#include "host/module_library.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#include <climits>
#endif

#include "host/fpu_environment.h"
#include "host/windows_text.h"

namespace qym::host {

std::unique_ptr<ModuleLibrary> ModuleLibrary::load(const std::string& path, std::string* error) {
  std::unique_ptr<ModuleLibrary> library(new ModuleLibrary);
  library->path_ = path;
  // The loaders look a name without a folder up in their search path (the
  // system's libraries); a module file is always a file, here the one in
  // the current folder.
#ifdef _WIN32
  const std::string file = path.find_first_of("/\\:") == std::string::npos ? ".\\" + path : path;
#else
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
#endif
  {
    // Loading runs the file's entry routine and static constructors.
    FpuCallGuard guard("loading a module file");
#ifdef _WIN32
    library->handle_ = reinterpret_cast<void*>(LoadLibraryW(widen(file).c_str()));
#else
    library->handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
  }
  if (library->handle_ == nullptr) {
    if (error != nullptr) {
#ifdef _WIN32
      *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
#else
      const char* why = dlerror();
      *error = "cannot load " + path + ": " + (why != nullptr ? why : "unknown error");
#endif
    }
    return nullptr;
  }
  library->getModuleProperties_ = reinterpret_cast<GetModulePropertiesEntry>(library->symbol("getModuleProperties"));
  library->makeModule_ = reinterpret_cast<MakeModuleEntry>(library->symbol("makeModule"));
  if (library->getModuleProperties_ == nullptr || library->makeModule_ == nullptr) {
    if (error != nullptr) *error = path + " does not export getModuleProperties and makeModule";
    return nullptr;
  }
  return library;
}

ModuleLibrary::~ModuleLibrary() {
  if (handle_ == nullptr) return;
#ifdef _WIN32
  FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

std::int32_t ModuleLibrary::GetModulePropertiesCall::operator()(std::int32_t moduleIndex,
                                                                ModuleProperties* properties) const {
  FpuCallGuard guard("getModuleProperties");
  return entry(moduleIndex, properties);
}

void* ModuleLibrary::MakeModuleCall::operator()(std::int32_t moduleIndex, std::int32_t kind, HostCallback callback,
                                                std::uint32_t hostHandle) const {
  FpuCallGuard guard("makeModule");
  return entry(moduleIndex, kind, callback, hostHandle);
}

void* ModuleLibrary::symbol(const char* name) const {
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
  return dlsym(handle_, name);
#endif
}

std::string programFile() {
#ifdef _WIN32
  std::wstring wide(MAX_PATH, L'\0');
  DWORD length = 0;
  // A longer path is cut to the buffer's size: grow it until it fits.
  while ((length = GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()))) >= wide.size() &&
         wide.size() < 32768) {
    wide.resize(wide.size() * 2);
  }
  wide.resize(length);
  return narrow(wide);
#else
  char path[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return std::string(path, length > 0 ? static_cast<std::size_t>(length) : 0);
#endif
}

std::string programDirectory() {
  const std::string full = programFile();
#ifdef _WIN32
  const auto slash = full.find_last_of("\\/");
#else
  const auto slash = full.find_last_of('/');
#endif
  return slash == std::string::npos ? std::string(".") : full.substr(0, slash);
}

const ModuleLibrary& loadedModule(std::string_view baseName) {
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<ModuleLibrary>, std::less<>> loaded;
  const std::lock_guard held(lock);
  const auto found = loaded.find(baseName);
  if (found != loaded.end()) return *found->second;
  std::string error;
  auto library = ModuleLibrary::load(modulePath(baseName), &error);
  if (library == nullptr) throw std::runtime_error(error);
  return *loaded.emplace(std::string(baseName), std::move(library)).first->second;
}

std::string modulePath(std::string_view baseName) {
#ifdef _WIN32
  constexpr const char* kSuffix = ".sem";
  constexpr char kSeparator = '\\';
#else
  constexpr const char* kSuffix = ".so";
  constexpr char kSeparator = '/';
#endif
  const std::optional<std::string> folder = environmentValue("QYM_MODULE_DIR");
  std::string path = folder && !folder->empty() ? *folder : programDirectory();
  path += kSeparator;
  path += baseName;
  path += kSuffix;
  return path;
}

}  // namespace qym::host
