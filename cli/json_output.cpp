/*
 * Builds the shared start of a document and turns doubles and text into values that JSON can hold.
 */
#include "cli/json_output.h"

#include <cmath>
#include <ostream>

#include "cli/cli_config.h"
#include "cli/safe_text.h"

namespace qym::cli {

Json jsonDocument() {
  Json document = Json::object();
  document["qymhost"] = kVersion;
  return document;
}

Json jsonNumber(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return value;
}

Json jsonText(std::string_view text) { return validUtf8(text); }

void printJson(std::ostream& out, const Json& document) {
  // Strings that bypassed jsonText are covered too: without the replace handler, dump throws on
  // invalid UTF-8.
  out << document.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

}  // namespace qym::cli
