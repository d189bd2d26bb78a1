// The error that ends a qymhost command with a message and an exit status.
#pragma once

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

}  // namespace qym::cli
