// JSON output of every command (--json), through nlohmann-json: keys in the
// order they are written, two blanks of indent, valid UTF-8 whatever text
// a module gave, and the qymhost version at the top of every document.
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string_view>

namespace qym::cli {

using Json = nlohmann::ordered_json;

// A document's start: {"qymhost": version}.
Json jsonDocument();

// A number; a non-finite one has no JSON form and becomes the string
// "nan", "inf" or "-inf".
Json jsonNumber(double value);

// Text from a module or a file system, with bytes that are not UTF-8
// replaced.
Json jsonText(std::string_view text);

// The document, indented, and a line end.
void printJson(std::ostream& out, const Json& document);

}  // namespace qym::cli
