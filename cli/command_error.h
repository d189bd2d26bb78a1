// The error that ends a qymhost command with a message and an exit status.
#pragma once

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qym::cli {

// The exit status of a usage error: an option, argument or value that the
// command cannot take, found before anything ran.
inline constexpr int kUsageError = 2;

// Exit status 1, or kUsageError for a usage error the argument parser could
// not see.
struct CommandError : std::runtime_error {
  explicit CommandError(const std::string& what, int status = 1) : std::runtime_error(what), exitStatus(status) {}
  int exitStatus;
};

// The reader of our output went away (`qymhost render ... -o - | head -c
// 100`) where SIGPIPE did not end us first (stop_signals.h): the command
// stops at once and ends quietly with status 0, as for SIGPIPE, since the
// reader has all it asked for.
struct OutputClosed : CommandError {
  OutputClosed() : CommandError("the reader of the output closed it") {}
};

// Writing `shownName` failed with `error` (an errno value).
[[noreturn]] inline void throwWriteError(const std::string& shownName, int error) {
  if (error == EPIPE) throw OutputClosed();
  throw CommandError("cannot write " + shownName + ": " + std::strerror(error));
}

}  // namespace qym::cli
