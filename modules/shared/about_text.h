// The descriptor texts of the math modules that solve backwards (Float, Int,
// GuiFloat, GuiInt). Their names and about texts follow one pattern and
// differ only in the pin type ("Float", "Int", "GuiFloat", "GuiInt") and in
// the date of the credit line, one for the event-rate modules and one for
// the editor-side ones. The about text is nineteen lines joined by single
// line feeds.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace qym {

using AboutLines = std::array<std::string_view, 19>;

enum class SolvingSide { EventRate, EditorSide };

inline constexpr std::string_view kCreditEventRate = "By QYM Math, 07-Oct-06";
inline constexpr std::string_view kCreditEditorSide = "By QYM Math, 06-Oct-06";

constexpr AboutLines solvingMathAboutLines(std::string_view title, std::string_view credit, std::string_view purpose) {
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

// A string literal as a template argument.
template <std::size_t N>
struct FixedText {
  char chars[N]{};
  constexpr FixedText(const char (&text)[N]) {
    for (std::size_t i = 0; i < N; ++i) chars[i] = text[i];
  }
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

// `Length` characters of `parts` one after the other, then a NUL.
template <std::size_t Length>
constexpr std::array<char, Length + 1> concatenated(std::initializer_list<std::string_view> parts) {
  std::array<char, Length + 1> text{};
  std::size_t at = 0;
  for (const std::string_view part : parts) {
    for (const char ch : part) text[at++] = ch;
  }
  text[at] = '\0';
  return text;
}

template <std::size_t Size>
constexpr std::string_view textOf(const std::array<char, Size>& text) {
  return {text.data(), Size - 1};
}

// The name "QYM Math <PinType>" and the about text, titled
// "QYM Math <PinType>, v1.0.0", of the module on `PinType` pins; both are
// static data of the module file.
template <FixedText PinType, SolvingSide Side>
struct SolvingMathTexts {
  static constexpr std::string_view kPinType = PinType.view();
  static constexpr std::string_view kNameStart = "QYM Math ";
  static constexpr std::string_view kVersion = ", v1.0.0";
  static constexpr std::string_view kPurposeStart = "This module allows various math functions to be performed with ";
  static constexpr std::string_view kPurposeEnd = " pins.";

  static constexpr auto kName = concatenated<kNameStart.size() + kPinType.size()>({kNameStart, kPinType});
  static constexpr auto kTitle = concatenated<textOf(kName).size() + kVersion.size()>({textOf(kName), kVersion});
  static constexpr auto kPurpose =
      concatenated<kPurposeStart.size() + kPinType.size() + kPurposeEnd.size()>({kPurposeStart, kPinType, kPurposeEnd});
  static constexpr AboutLines kLines = solvingMathAboutLines(
      textOf(kTitle), Side == SolvingSide::EventRate ? kCreditEventRate : kCreditEditorSide, textOf(kPurpose));
  static constexpr auto kAbout = joinLines<joinedSize(kLines)>(kLines);
};

}  // namespace qym
