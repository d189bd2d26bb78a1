/*
 * Builds Windows command lines and, on Windows, starts a child whose standard output the caller
 * reads from a pipe. Each word is quoted on its own and joined with blanks; startPipedChild takes
 * such a finished line, widens it and hands the process and the pipe's read end to its caller.
 */
#include "cli/windows_process.h"

#include <cstddef>

#include "host/windows_text.h"

namespace qym::cli {

std::string quoteWindowsArgument(const std::string& argument) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes three and the quote: two stand for the backslash, the
    // third escapes the quote. Before other characters backslashes stay as they are.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

std::string windowsCommandLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += quoteWindowsArgument(word);
  }
  return line;
}

#ifdef _WIN32

std::optional<PipedChild> startPipedChild(const std::string& commandLine, const char* workingFolder,
                                          std::string* whyNot) {
  auto fail = [&](const char* reason) -> std::optional<PipedChild> {
    if (whyNot != nullptr) *whyNot = reason;
    return std::nullopt;
  };
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return fail("cannot make a pipe for the child");
  // Both ends were made inheritable; the read end is ours alone, so the child must not get a copy.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION child{};
  // CreateProcessW may write into the command line it is given.
  const std::wstring wideLine = host::widen(commandLine);
  std::vector<wchar_t> mutableLine(wideLine.begin(), wideLine.end());
  mutableLine.push_back(L'\0');
  const std::wstring wideFolder = workingFolder != nullptr ? host::widen(workingFolder) : std::wstring();
  const BOOL started = CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      workingFolder != nullptr ? wideFolder.c_str() : nullptr, &startup, &child);
  // Only the child holds the write end now, so the pipe ends when it does.
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return fail("cannot start the child process");
  }
  // Closing the thread handle does not touch the running child; the other two handles pass to the
  // caller.
  CloseHandle(child.hThread);
  return PipedChild{child.hProcess, readEnd};
}

#endif

}  // namespace qym::cli
