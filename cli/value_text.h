// Values as the user types them and as qymhost prints them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qym::cli {

// The shortest text that reads back as the same float: "3.5", "0.33333334",
// "1e+30", "-0", "nan", "inf", "-inf".
std::string formatFloat(float value);
// The same for a double.
std::string formatDouble(double value);
// A number with `digits` after the point, for measurements.
std::string formatFixed(double value, int digits);

// A float as typed: decimal or hexadecimal ("0x1p-149"), "nan", "inf",
// "-inf"; the whole text must be the number.
std::optional<float> parseFloat(std::string_view text);
std::optional<double> parseDouble(std::string_view text);
// A signed 32-bit integer in decimal; the whole text must be the number.
std::optional<std::int32_t> parseInt(std::string_view text);

// An entry of a list pin chosen by its text ("a/b->c", "Round Off"; case and
// blanks do not matter) or by its number; nullopt when neither matches. A
// number is taken as it is, also outside the list, so that a user can try
// how a module clamps.
std::optional<std::int32_t> parseListChoice(const std::vector<std::string>& entries, std::string_view text);

// "a, b, c" for messages.
std::string joinTexts(const std::vector<std::string>& texts, std::string_view separator = ", ");

}  // namespace qym::cli
