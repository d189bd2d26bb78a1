// The error that ends a qymhost command with a message and an exit status.
#pragma once

#include <stdexcept>
#include <string>

namespace qym::cli {

// Exit status 1, or 2 for a usage error the argument parser could not see.
struct CommandError : std::runtime_error {
  explicit CommandError(const std::string& what, int status = 1) : std::runtime_error(what), exitStatus(status) {}
  int exitStatus;
};

}  // namespace qym::cli
