// The Linux qymhost hands a 32-bit Windows module file to the Windows build
// of itself, qymhost.exe, run under Wine, so that one command works on both
// kinds of file. Found, in this order: --windows-host, the environment
// variable QYM_WINDOWS_HOST, the path this build was configured with
// (CMake cache variable QYM_WINDOWS_HOST, by default
// build/windows/bin/qymhost.exe of the source tree), and qymhost.exe beside
// this program. Wine runs as scripts/wine-run.sh runs it: a private prefix
// (QYM_WINEPREFIX, else ~/.cache/qym-math/wineprefix), WINEDEBUG=-all,
// WINEARCH=win32, no display.
#pragma once

#include <string>
#include <vector>

namespace qym::cli {

// True when `path` is a module file that this build cannot load and
// qymhost.exe can: a 32-bit Windows file given to a Linux build.
bool needsWindowsHost(const std::string& path);

// qymhost.exe, or a CommandError naming every place that was tried.
std::string findWindowsHost(const std::string& fromOption);

// Runs qymhost.exe with `arguments` under Wine and returns its exit status.
// Its standard output comes through line by line with every text of
// `shown` replaced (the Windows paths of the arguments by the paths the
// user gave, also as JSON writes them); standard input and error are
// shared.
using ShownAs = std::vector<std::pair<std::string, std::string>>;
int runWindowsHost(const std::string& windowsHost, const std::vector<std::string>& arguments,
                   const ShownAs& shown = {});

// A path as the Windows program sees it (Z: is the Linux root in Wine).
std::string toWindowsPath(const std::string& path);

// A new, empty file in the temporary folder that is removed when the object
// goes (for the data the two programs pass each other).
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& suffix);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace qym::cli
