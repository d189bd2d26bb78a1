#include "cli/wine_relay.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "cli/child_process.h"
#include "cli/cli_config.h"
#include "cli/command_error.h"
#include "cli/json_output.h"
#include "cli/module_file.h"
#include "host/module_library.h"

namespace qym::cli {
namespace fs = std::filesystem;

// A Windows build loads such files itself, so it answers without looking at the file.
bool needsWindowsHost(const std::string& path) {
  if (nativeModuleFormat() == ModuleFormat::Pe32) return false;
  return isWindowsModuleFile(path);
}

void checkWindowsHost(const std::string& path, const std::string& namedBy) {
  std::error_code ignored;
  if (fs::is_directory(path, ignored)) {
    throw CommandError(namedBy + " names " + path + ", which is a folder; name qymhost.exe in it", kUsageError);
  }
  if (!fs::is_regular_file(path, ignored)) {
    throw CommandError(namedBy + " names " + path + ", which is not there", kUsageError);
  }
  if (!isWindowsModuleFile(path)) {
    throw CommandError(namedBy + " names " + path + ", which is not a 32-bit Windows program (qymhost.exe)", 2);
  }
}

// A program named by the option or the environment must pass the check; a bad one throws and does
// not fall through to the next place. The two built-in candidates are merely skipped when empty or
// absent.
std::string findWindowsHost(const std::string& fromOption) {
  std::error_code ignored;
  if (!fromOption.empty()) {
    checkWindowsHost(fromOption, "--windows-host");
    return fs::absolute(fromOption).string();
  }
  if (const char* fromEnvironment = std::getenv("QYM_WINDOWS_HOST"); fromEnvironment != nullptr && *fromEnvironment) {
    checkWindowsHost(fromEnvironment, "QYM_WINDOWS_HOST");
    return fs::absolute(fromEnvironment).string();
  }
  const std::vector<std::string> candidates{kConfiguredWindowsHost, host::programDirectory() + "/qymhost.exe"};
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

// For example /home/u/../v/a.dll becomes Z:\home\v\a.dll. The dots are resolved in the text alone,
// without following links.
std::string toWindowsPath(const std::string& path) {
  std::string absolute = fs::absolute(path).lexically_normal().string();
  for (char& c : absolute) {
    if (c == '/') c = '\\';
  }
  return "Z:" + absolute;
}

#ifdef _WIN32

int runWindowsHost(const std::string&, const WindowsHostRun&) {
  throw CommandError("qymhost.exe runs Windows module files itself");
}

#else

namespace {

// A Windows command line holds 32767 characters; beyond this many bytes of
// arguments they go in a file.
constexpr std::size_t kLongestCommandLine = 30000;

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again. An empty `from` would match everywhere without end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// `text` as a JSON string of ours holds it (json_output.h): escaped, and
// with bytes that are not UTF-8 replaced, as the native qymhost writes it.
std::string jsonForm(const std::string& text) {
  const std::string quoted = jsonText(text).dump(-1, ' ', false, Json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

// A variable that is set but empty counts as not set.
std::string winePrefix() {
  if (const char* given = std::getenv("QYM_WINEPREFIX"); given != nullptr && *given) return given;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  return (cache != nullptr && *cache ? std::string(cache) : std::string(home != nullptr ? home : "/tmp") + "/.cache") +
         "/qym-math/wineprefix";
}

// How long the Wine server stays after its last program ends, so that
// calls one after another meet one server (a new one starts Wine's services
// again, which takes seconds) and a lone call leaves it behind only so long.
constexpr int kServerStaysSeconds = 20;

std::vector<std::pair<std::string, std::string> > wineEnvironment(const std::string& prefix) {
  return {{"WINEPREFIX", prefix},
          {"WINEDEBUG", "-all"},
          {"WINEARCH", "win32"},
          // No Mono or Gecko install prompts, no menu entries, and no debugger
          // that writes a crash's dump where our output goes: nothing here
          // needs them (a crash ends qymhost.exe with its exception's code).
          {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"}};
}

// Starts the prefix's Wine server unless it runs, detached from our
// standard streams: a server that Wine starts inherits them and outlives
// the call by seconds, and whoever reads our output waits for it.
void startWineServer(const std::string& prefix) {
  ChildLaunch launch;
  launch.arguments = {"wineserver", "-p" + std::to_string(kServerStaysSeconds)};
  launch.input = launch.output = launch.errors = ChildStream::Null;
  launch.startsDaemon = true;
  launch.setEnvironment = wineEnvironment(prefix);
  launch.removeEnvironment = {"DISPLAY"};
  try {
    // It puts itself in the background once it listens (or exits at once
    // when one runs already).
    ChildProcess server(launch);
    server.waitEnd(-1);
  } catch (const ChildStartError&) {
  }
}

// Lines of Wine's own on standard error, not qymhost.exe's (whose lines
// start "qymhost: "): how it set up its prefix and started its services.
// A crash report stays.
bool isWineMessage(const std::string& line) {
  if (line.rfind("wine: ", 0) == 0) return line.find("Unhandled") == std::string::npos;
  return line.find("ShellExecuteEx") != std::string::npos ||
         line.find("Application could not be started") != std::string::npos;
}

// Passes on what a pipe brings in whole lines.
class LineStream {
 public:
  using Sink = std::function<void(const std::string&)>;
  explicit LineStream(Sink sink) : sink_(std::move(sink)) {}
  void take(std::string_view bytes) {
    pending_.append(bytes);
    const std::size_t end = pending_.rfind('\n');
    if (end != std::string::npos) {
      sink_(pending_.substr(0, end + 1));
      pending_.erase(0, end + 1);
    }
    // A progress bar redraws its line without ending it.
    if (pending_.rfind('\r', 0) == 0) {
      sink_(pending_);
      pending_.clear();
    }
  }
  void finish() {
    if (!pending_.empty()) sink_(pending_);
    pending_.clear();
  }

 private:
  Sink sink_;
  std::string pending_;
};

}  // namespace

int runWindowsHost(const std::string& windowsHost, const WindowsHostRun& run) {
  const std::string prefix = winePrefix();
  std::error_code ignored;
  fs::create_directories(prefix, ignored);

  std::size_t length = 0;
  for (const std::string& argument : run.arguments) length += argument.size() + 3;
  std::unique_ptr<TemporaryFolder> argumentFolder;
  std::vector<std::string> command{"wine", windowsHost};
  if (length > kLongestCommandLine) {
    argumentFolder = std::make_unique<TemporaryFolder>();
    const std::string file = argumentFolder->newFile("arguments");
    std::ofstream out(file, std::ios::binary);
    for (const std::string& argument : run.arguments) out << argument << '\0';
    if (!out.flush()) throw CommandError("cannot write " + file);
    command.emplace_back("--arguments-from");
    command.push_back(toWindowsPath(file));
  } else {
    command.insert(command.end(), run.arguments.begin(), run.arguments.end());
  }
  startWineServer(prefix);
  ChildLaunch launch;
  launch.arguments = command;
  // No command of qymhost.exe reads standard input, and Wine would take a
  // terminal there as its console (from a process group that is not the
  // terminal's, which stops it).
  launch.input = ChildStream::Null;
  launch.setEnvironment = wineEnvironment(prefix);
  launch.removeEnvironment = {"DISPLAY"};
  std::optional<ChildProcess> child;
  try {
    child.emplace(launch);
  } catch (const ChildStartError& error) {
    throw CommandError(std::string("cannot start Wine: ") + error.what());
  }
  // Should this process be ended without a chance to clean up (kill -9),
  // the kernel ends the Wine side (its parent-death signal), and the
  // aftercare (child_process.h) what is left of its group and our files.
  forwardStopSignalsTo(static_cast<int>(child->id()));

  std::vector<std::pair<std::string, std::string> > replacements;
  for (const auto& [windows, original] : run.shown) {
    replacements.emplace_back(jsonForm(windows), jsonForm(original));
    replacements.emplace_back(windows, original);
  }
  LineStream out([&](const std::string& text) {
    std::string shown = text;
    for (const auto& [from, to] : replacements) shown = replaceAll(shown, from, to);
    if (run.captured != nullptr) {
      *run.captured += shown;
      return;
    }
    std::FILE* to = run.outputToErrors ? stderr : stdout;
    std::fwrite(shown.data(), 1, shown.size(), to);
    std::fflush(to);
  });
  LineStream err([&](const std::string& text) {
    std::string kept;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = std::min(text.find('\n', start), text.size() - 1);
      std::string line = text.substr(start, end + 1 - start);
      if (!isWineMessage(line)) {
        for (const auto& [from, to] : replacements) line = replaceAll(line, from, to);
        kept += line;
      }
      start = end + 1;
    }
    std::fwrite(kept.data(), 1, kept.size(), stderr);
    std::fflush(stderr);
  });

  // Until qymhost.exe ends, then what it left in the pipes: programs that
  // Wine started may hold the pipes open for longer.
  std::size_t read = 0;
  const auto take = [&](ChildPipe pipe, std::string_view bytes) {
    read += bytes.size();
    if (pipe == ChildPipe::Output && run.rawOutput) {
      run.rawOutput(bytes);
      return;
    }
    (pipe == ChildPipe::Output ? out : err).take(bytes);
  };
  while (!child->ended()) child->pump(50, take);
  forwardStopSignalsTo(0);
  do {
    read = 0;
    child->pump(0, take);
  } while (read > 0);
  out.finish();
  err.finish();
  const ChildEnd end = child->end();
  child.reset();
  if (const int signalNumber = stopSignalReceived(); signalNumber != 0) throw Stopped(signalNumber);
  if (end.how == ChildEnd::How::Exited) return static_cast<int>(end.code);
  return 128 + static_cast<int>(end.code);
}

#endif

TemporaryFolder::TemporaryFolder() {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = base / ("qymhost-" + std::to_string(entropy() % 1000000000U));
    // create_directory returns false for a name that exists already, so a folder of someone else's
    // is not taken over; another random name is tried, up to 100 times.
    if (fs::create_directory(candidate, error)) {
      folder_ = std::make_unique<RemovedWhenStopped>(candidate.string(), true);
      return;
    }
  }
  throw CommandError("cannot create a temporary folder in " + base.string());
}

// The files' entries go first, while `folder_` still supplies the path to remove. Errors are
// dropped because a destructor must not throw.
TemporaryFolder::~TemporaryFolder() {
  files_.clear();
  std::error_code ignored;
  fs::remove_all(folder_->path(), ignored);
}

std::string TemporaryFolder::newFile(const std::string& name) {
  const std::string file = (fs::path(folder_->path()) / name).string();
  // Entered before the file is created, so that a stop signal between the two steps does not leave
  // it behind.
  files_.push_back(std::make_unique<RemovedWhenStopped>(file));
  std::ofstream created(file, std::ios::binary);
  if (!created) throw CommandError("cannot create " + file);
  return file;
}

std::string TemporaryFolder::asciiAlias(const std::string& path) {
  bool ascii = true;
  for (const char c : path) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return path;
  std::string extension = fs::path(path).extension().string();
  for (const char c : extension) {
    // The link's own name must be ASCII as well, so an extension with other characters is
    // replaced.
    if (static_cast<unsigned char>(c) >= 0x80) extension = ".sem";
  }
  // `files_` grows with each new file or link, so the number is not used twice: in an empty folder
  // the first link to a .dll is alias-0.dll.
  const std::string alias =
      (fs::path(folder_->path()) / ("alias-" + std::to_string(files_.size()) + extension)).string();
  std::error_code error;
  // A relative target would be looked up from the link's folder, not from the current one, hence
  // the absolute path.
  fs::create_symlink(fs::absolute(path), alias, error);
  if (error) throw CommandError("cannot make a link to " + path + " in " + folder_->path() + ": " + error.message());
  files_.push_back(std::make_unique<RemovedWhenStopped>(alias));
  return alias;
}

}  // namespace qym::cli
