#include "cli/wine_relay.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "cli/cli_config.h"
#include "cli/command_error.h"
#include "cli/module_file.h"
#include "host/module_library.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qym::cli {
namespace fs = std::filesystem;

bool needsWindowsHost(const std::string& path) {
  if (nativeModuleFormat() == ModuleFormat::Pe32) return false;
  return isWindowsModuleFile(path);
}

std::string findWindowsHost(const std::string& fromOption) {
  std::vector<std::string> candidates;
  if (!fromOption.empty()) {
    candidates.push_back(fromOption);
  } else {
    if (const char* fromEnvironment = std::getenv("QYM_WINDOWS_HOST"); fromEnvironment != nullptr && *fromEnvironment) {
      candidates.emplace_back(fromEnvironment);
    }
    candidates.emplace_back(kConfiguredWindowsHost);
    candidates.push_back(host::programDirectory() + "/qymhost.exe");
  }
  std::error_code ignored;
  for (const std::string& candidate : candidates) {
    if (!candidate.empty() && fs::is_regular_file(candidate, ignored)) return fs::absolute(candidate).string();
  }
  std::string tried;
  for (const std::string& candidate : candidates) tried += "\n  " + candidate;
  throw CommandError(
      "this is a 32-bit Windows module file, and qymhost.exe (the Windows build of qymhost, which runs it under "
      "Wine) was not found; build the windows preset or name it with --windows-host or QYM_WINDOWS_HOST. Tried:" +
      tried);
}

std::string toWindowsPath(const std::string& path) {
  std::string absolute = fs::absolute(path).lexically_normal().string();
  for (char& c : absolute) {
    if (c == '/') c = '\\';
  }
  return "Z:" + absolute;
}

#ifdef _WIN32

int runWindowsHost(const std::string&, const std::vector<std::string>&, const ShownAs&) {
  throw CommandError("qymhost.exe runs Windows module files itself");
}

#else

namespace {

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string jsonForm(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

int runWindowsHost(const std::string& windowsHost, const std::vector<std::string>& arguments, const ShownAs& shown) {
  std::string prefix;
  if (const char* given = std::getenv("QYM_WINEPREFIX"); given != nullptr && *given) {
    prefix = given;
  } else {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    prefix = (cache != nullptr && *cache ? std::string(cache) : std::string(home != nullptr ? home : "/tmp") + "/.cache") +
             "/qym-math/wineprefix";
  }
  std::error_code ignored;
  fs::create_directories(prefix, ignored);

  std::vector<std::string> command{"wine", windowsHost};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  int output[2];
  if (pipe(output) != 0) throw CommandError("cannot make a pipe for Wine");
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) throw CommandError("cannot start Wine");
  if (child == 0) {
    close(output[0]);
    dup2(output[1], 1);
    close(output[1]);
    setenv("WINEPREFIX", prefix.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEARCH", "win32", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    unsetenv("DISPLAY");
    execvp("wine", argv.data());
    std::fprintf(stderr, "qymhost: cannot run wine (is it installed?)\n");
    _exit(127);
  }
  close(output[1]);
  ShownAs replacements;
  for (const auto& [windows, original] : shown) {
    replacements.emplace_back(jsonForm(windows), jsonForm(original));
    replacements.emplace_back(windows, original);
  }
  std::string pending;
  char chunk[4096];
  auto pass = [&](std::string text) {
    for (const auto& [from, to] : replacements) text = replaceAll(text, from, to);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
  for (ssize_t got; (got = read(output[0], chunk, sizeof chunk)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    pending.append(chunk, static_cast<std::size_t>(got));
    const std::size_t end = pending.rfind('\n');
    if (end == std::string::npos) continue;
    pass(pending.substr(0, end + 1));
    pending.erase(0, end + 1);
  }
  pass(pending);
  close(output[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

#endif

TemporaryFile::TemporaryFile(const std::string& suffix) {
  std::random_device entropy;
  const fs::path folder = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = folder / ("qymhost-" + std::to_string(entropy()) + suffix);
    std::error_code ignored;
    if (fs::exists(candidate, ignored)) continue;
    if (std::FILE* created = std::fopen(candidate.string().c_str(), "wb")) {
      std::fclose(created);
      path_ = candidate.string();
      return;
    }
  }
  throw CommandError("cannot create a temporary file in " + folder.string());
}

TemporaryFile::~TemporaryFile() {
  std::error_code ignored;
  fs::remove(path_, ignored);
}

}  // namespace qym::cli
