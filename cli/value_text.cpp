/*
 * Converts between numbers and the text that users read and type. Formatting goes through one
 * template that gives the shortest text which reads back as the same value, apart from a variant
 * with fixed decimals. The parsers return an empty optional when the text is not wholly a value. A
 * list choice is tried as an entry's text first and as a number last.
 */
#include "cli/value_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace qym::cli {
namespace {

// Kept separate for float and double because the shortest text depends on the type: 0.1f gives
// 0.1, but widened to double first it would give 0.10000000149011612.
template <class Number>
std::string formatShortest(Number value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  // to_chars writes no terminating null, so the end comes from its result.
  return std::string(text, result.ptr);
}

std::string squeeze(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // tolower is undefined for negative values, which a plain char may hold; hence the cast.
    if (c != ' ' && c != '\t') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

template <class Number>
std::optional<Number> parseReal(std::string_view text) {
  const std::string lowered = squeeze(text);
  if (lowered.empty()) return std::nullopt;
  if (lowered == "nan" || lowered == "+nan") return std::numeric_limits<Number>::quiet_NaN();
  if (lowered == "-nan") return -std::numeric_limits<Number>::quiet_NaN();
  if (lowered == "inf" || lowered == "+inf" || lowered == "infinity") return std::numeric_limits<Number>::infinity();
  if (lowered == "-inf" || lowered == "-infinity") return -std::numeric_limits<Number>::infinity();
  // strtod and strtof read hexadecimal floats too, which from_chars needs
  // told apart; the whole text must be consumed.
  const std::string copy(text);
  // Parses a copy because a string_view need not end in a null. The copy keeps its inner blanks,
  // so "1 000" stops at the blank and is refused.
  char* end = nullptr;
  Number value;
  if constexpr (sizeof(Number) == sizeof(float)) {
    value = std::strtof(copy.c_str(), &end);
  } else {
    value = std::strtod(copy.c_str(), &end);
  }
  if (end == copy.c_str() || *end != '\0') return std::nullopt;
  return value;
}

}  // namespace

std::string formatFloat(float value) { return formatShortest(value); }
std::string formatDouble(double value) { return formatShortest(value); }

std::string formatFixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

std::optional<float> parseFloat(std::string_view text) { return parseReal<float>(text); }
std::optional<double> parseDouble(std::string_view text) { return parseReal<double>(text); }

std::optional<std::int32_t> parseInt(std::string_view text) {
  std::int32_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars accepts a minus sign but no plus.
  if (first != last && *first == '+') ++first;
  const auto result = std::from_chars(first, last, value);
  if (result.ec != std::errc{} || result.ptr != last || first == last) return std::nullopt;
  return value;
}

std::optional<std::int32_t> parseListChoice(const std::vector<std::string>& entries, std::string_view text) {
  // An exact match goes first, so that entries differing only in case or blanks can still be told
  // apart. Entries also win over numbers: if the first entry is "2", the text 2 gives index 0.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] == text) return static_cast<std::int32_t>(i);
  }
  const std::string wanted = squeeze(text);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (squeeze(entries[i]) == wanted) return static_cast<std::int32_t>(i);
  }
  return parseInt(text);
}

std::string joinTexts(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += separator;
    out += texts[i];
  }
  return out;
}

}  // namespace qym::cli
