// What both halves of child_process.h share: the command line a Windows
// child splits back into its arguments.
#include "cli/child_process.h"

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

std::string windowsCommandLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += quoteWindowsArgument(word);
  }
  return line;
}

}  // namespace qym::cli
