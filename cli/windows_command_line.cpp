/*
 * Quotes one argument for a Windows command line, holding back each run of backslashes until the
 * next character shows how many to write.
 */
#include "cli/windows_command_line.h"

#include <cstddef>

namespace qym::cli {

std::string quoteWindowsArgument(const std::string& argument) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

}  // namespace qym::cli
