// How qymhost starts a child program on Windows: the command line that the
// child's C runtime splits back into the same arguments, and a child whose
// standard output comes through a pipe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qym::cli {

// `argument` in double quotes, with the backslashes before a quote (and
// before the closing quote) doubled and each quote escaped.
std::string quoteWindowsArgument(const std::string& argument);

// The words, each quoted, separated by blanks.
std::string windowsCommandLine(const std::vector<std::string>& words);

#ifdef _WIN32

// A running child; the owner waits for it and closes both handles.
struct PipedChild {
  HANDLE process = nullptr;
  HANDLE output = nullptr;  // the read end of the child's standard output
};

// Starts `commandLine` with its standard output on a pipe and the caller's
// standard error and input, in `workingFolder` (null: the caller's; both in
// UTF-8); nullopt
// when the pipe or the process cannot be made, with the reason in `whyNot`.
std::optional<PipedChild> startPipedChild(const std::string& commandLine, const char* workingFolder = nullptr,
                                          std::string* whyNot = nullptr);

#endif

}  // namespace qym::cli
