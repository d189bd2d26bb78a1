// The about text of the math modules that solve backwards (Float, Int,
// GuiFloat, GuiInt): nineteen lines joined by single line feeds, of which
// only the title (line 1), the date of the credit line (line 2) and the pin
// type (line 8) differ between them.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace qym {

using AboutLines = std::array<std::string_view, 19>;

// The credit line of each module.
inline constexpr std::string_view kCreditEventRate = "By QYM Math, 07-Oct-06";
inline constexpr std::string_view kCreditEditorSide = "By QYM Math, 06-Oct-06";

constexpr AboutLines eventMathAboutLines(std::string_view title, std::string_view purpose,
                                         std::string_view credit = kCreditEventRate) {
  return {
      title,
      credit,
      "",
      "Website: https://qym-math.example",
      "",
      "Email: qym-math@example.org",
      "",
      purpose,
      "",
      "Formula chooses the formula you wish to perform.",
      "Error outputs True when an error occurs (such as division by 0, or an overflow). No other",
      "     pins change when Error goes true.",
      "A, B, and C are the inputs/outputs for the formulas.",
      "Calculate, in the Properties panel, selects what pin changes when you input a change on",
      "     a pin. Capital letters represent input changes. The letter to the right of the '>'",
      "     represent the pin that will change as a result of the input change. Small letters to",
      "     the left of the '>' do not cause another pin to change.",
      "",
      "Parameter changes take effect immediately.",
  };
}

// Characters of the joined text, its terminating NUL included.
constexpr std::size_t joinedSize(const AboutLines& lines) {
  std::size_t size = lines.size();  // a line feed after each line but the last, then the NUL
  for (const std::string_view line : lines) size += line.size();
  return size;
}

// The lines joined into one NUL-terminated text, built at compile time so
// that it is static data of the module file.
template <std::size_t Size>
constexpr std::array<char, Size> joinLines(const AboutLines& lines) {
  std::array<char, Size> text{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text[at++] = '\n';
    for (const char ch : lines[i]) text[at++] = ch;
  }
  text[at] = '\0';
  return text;
}

}  // namespace qym
