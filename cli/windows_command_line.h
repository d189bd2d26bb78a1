// A Windows program gets its arguments as one command line, which its C
// runtime splits again; this writes an argument so that it comes back as it
// was.
#pragma once

#include <string>

namespace qym::cli {

// `argument` in double quotes, with the backslashes before a quote (and
// before the closing quote) doubled and each quote escaped.
std::string quoteWindowsArgument(const std::string& argument);

}  // namespace qym::cli
