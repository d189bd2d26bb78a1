// Text that came from a module (its names, what it printed) made safe to
// show: valid UTF-8 for JSON and XML, and no control characters for a
// terminal or an XML document.
#pragma once

#include <string>
#include <string_view>

namespace qym::cli {

// `text` with every byte that does not belong to a well-formed UTF-8
// sequence replaced by U+FFFD.
std::string validUtf8(std::string_view text);

// validUtf8(text) with control characters other than tab and line feed
// (and DEL) replaced by U+FFFD, as XML 1.0 and a terminal need.
std::string printableText(std::string_view text);

// printableText(text) with the characters XML gives meaning to (& < > ")
// escaped, for an attribute or element of a JUnit report.
std::string xmlEscape(std::string_view text);

}  // namespace qym::cli
