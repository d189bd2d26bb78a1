// The Linux qymhost hands a 32-bit Windows module file to the Windows build
// of itself, qymhost.exe, run under Wine, so that one command works on both
// kinds of file. Found, in this order: --windows-host, the environment
// variable QYM_WINDOWS_HOST, the path this build was configured with
// (CMake cache variable QYM_WINDOWS_HOST, by default
// build/windows/bin/qymhost.exe of the source tree), and qymhost.exe beside
// this program; a program named by the first two must be there and be a
// 32-bit Windows program. Wine runs as scripts/wine-run.sh runs it: a
// private prefix (QYM_WINEPREFIX, else ~/.cache/qym-math/wineprefix),
// WINEDEBUG=-all, WINEARCH=win32, no display, and none of its own messages.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/stop_signals.h"

namespace qym::cli {

// True when `path` is a module file that this build cannot load and
// qymhost.exe can: a 32-bit Windows file given to a Linux build.
bool needsWindowsHost(const std::string& path);

// A CommandError (status 2) unless `path` is a 32-bit Windows program; for
// --windows-host, which is checked whether or not it is needed.
void checkWindowsHost(const std::string& path, const std::string& namedBy);

// qymhost.exe, or a CommandError naming every place that was tried.
std::string findWindowsHost(const std::string& fromOption);

struct WindowsHostRun {
  std::vector<std::string> arguments;
  // Texts of the output replaced (the Windows paths of the arguments by
  // the paths the user gave); JSON and XML forms of them too.
  std::vector<std::pair<std::string, std::string>> shown;
  // Where qymhost.exe's standard output goes: ours, our standard error, or
  // (when set) this text, kept for the caller to show once it has done
  // its own part.
  bool outputToErrors = false;
  std::string* captured = nullptr;
  // When set, the bytes of standard output as they come, unchanged (raw
  // samples that qymhost.exe writes to -o -), instead of all of the above.
  std::function<void(std::string_view)> rawOutput;
};

// Runs qymhost.exe under Wine and returns its exit status. Its standard
// error comes through without Wine's own messages; its standard input is
// the null device. A stop signal is passed on to it; once it has ended, Stopped is
// thrown. It ends when this process does, however that ends. An argument
// list too long for a Windows command line goes across in a file. The
// prefix's Wine server stays for a while after the call, for the next one.
int runWindowsHost(const std::string& windowsHost, const WindowsHostRun& run);

// A path as the Windows program sees it (Z: is the Linux root in Wine).
std::string toWindowsPath(const std::string& path);

// A new folder in the temporary folder for the files the two programs pass
// each other, removed with everything in it when the object goes (also by
// a stop signal, for the files made through it; by the aftercare of
// child_process.h should this process be killed outright).
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return folder_->path(); }
  // A new, empty file in it.
  std::string newFile(const std::string& name);
  // A path the Windows side reads as the user's `path`: `path` itself
  // when it is plain ASCII, else a symbolic link to it in this folder.
  // qymhost.exe itself takes and opens UTF-8 names, but Wine decodes its
  // command line and maps file names in the character set of our locale:
  // under the C locale (common in services and CI) a UTF-8 name reaches
  // Windows mangled, and a name that is not UTF-8 has no Windows form in
  // any locale. An ASCII name means the same in all of them.
  std::string asciiAlias(const std::string& path);

 private:
  std::unique_ptr<RemovedWhenStopped> folder_;
  std::vector<std::unique_ptr<RemovedWhenStopped>> files_;
};

}  // namespace qym::cli
