/*
 * Converts pin values between text and the 32 bits that hold them, and gives the names used in
 * printing. The pin's data type picks the reading: float bits for Float and Voltage, an integer
 * for the rest. parsePinValue does the reading; parseListOption narrows what it accepts, and
 * startValues uses it for default texts. formatPinValue goes the other way. Unreadable text leaves
 * as a usage CommandError, except in startValues, which catches it.
 */
#include "cli/pin_text.h"

#include <algorithm>
#include <bit>

#include "cli/command_error.h"
#include "cli/value_text.h"

namespace qym::cli {

std::string pinLabel(const std::vector<host::PinDescription>& descriptions, const host::PinDescription& pin) {
  const auto sameName = std::count_if(descriptions.begin(), descriptions.end(),
                                      [&](const host::PinDescription& d) { return d.name == pin.name; });
  // The count includes the pin itself, so 1 means that the name is unique.
  if (sameName < 2) return pin.name;
  switch (pin.direction()) {
    case PinDirection::Input: return pin.name + " in";
    case PinDirection::Output: return pin.name + " out";
    default: return pin.name + " (parameter)";
  }
}
const char* toString(PinDataType type) {
  switch (type) {
    case PinDataType::Enum: return "Enum";
    case PinDataType::Bool: return "Bool";
    case PinDataType::Voltage: return "Voltage";
    case PinDataType::Float: return "Float";
    case PinDataType::Int: return "Int";
  }
  // Reached only by a value that is none of the enumerators above.
  return "host-defined";
}

const char* toString(PinDirection direction) {
  switch (direction) {
    case PinDirection::Input: return "Input";
    case PinDirection::Output: return "Output";
    case PinDirection::Parameter: return "Parameter";
  }
  return "unknown";
}

const char* toString(PinStatus status) {
  switch (status) {
    case PinStatus::Static: return "Static";
    case PinStatus::ChangedOnce: return "ChangedOnce";
    case PinStatus::Streaming: return "Streaming";
  }
  return "unknown";
}

std::string formatPinValue(const host::PinDescription& pin, std::uint32_t bits) {
  switch (pin.dataType()) {
    case PinDataType::Float:
    // The bits are reinterpreted, not converted: 0x3F800000 reads as 1, where a numeric cast would
    // give 1065353216.
    case PinDataType::Voltage: return formatFloat(std::bit_cast<float>(bits));
    case PinDataType::Bool: return bits != 0 ? "true" : "false";
    case PinDataType::Enum: {
      const auto number = static_cast<std::int32_t>(bits);
      const std::vector<std::string> entries = host::listEntries(pin.listText);
      // The sign is tested before the cast to size_t, which would turn -1 into a huge index. A
      // number without an entry is printed bare.
      if (number >= 0 && static_cast<std::size_t>(number) < entries.size()) {
        return std::to_string(number) + " (" + entries[static_cast<std::size_t>(number)] + ")";
      }
      return std::to_string(number);
    }
    default: return std::to_string(static_cast<std::int32_t>(bits));
  }
}

std::uint32_t parsePinValue(const host::PinDescription& pin, const std::string& text) {
  switch (pin.dataType()) {
    case PinDataType::Float:
    case PinDataType::Voltage: {
      const auto value = parseFloat(text);
      if (!value) throw CommandError("\"" + text + "\" is not a number for pin " + pin.name, 2);
      return std::bit_cast<std::uint32_t>(*value);
    }
    case PinDataType::Bool: {
      if (text == "true") return 1;
      if (text == "false") return 0;
      const auto value = parseInt(text);
      if (!value) throw CommandError("\"" + text + "\" is not true, false or a number for pin " + pin.name, 2);
      // Any integer that parses is kept as it is, so "2" gives 2, which formatPinValue prints as
      // true.
      return static_cast<std::uint32_t>(*value);
    }
    case PinDataType::Enum: {
      const auto entries = host::listEntries(pin.listText);
      const auto value = parseListChoice(entries, text);
      if (!value) {
        throw CommandError("\"" + text + "\" is neither an entry of " + pin.name +
                               " nor a number; the entries are: " + joinTexts(entries, ", "),
                           2);
      }
      return static_cast<std::uint32_t>(*value);
    }
    default: {
      const auto value = parseInt(text);
      if (!value) throw CommandError("\"" + text + "\" is not an integer for pin " + pin.name, 2);
      return static_cast<std::uint32_t>(*value);
    }
  }
}

std::uint32_t parseListOption(const host::PinDescription& pin, const std::string& text, const std::string& option) {
  const std::uint32_t bits = parsePinValue(pin, text);
  const auto entries = host::listEntries(pin.listText);
  // bits is unsigned, so a parsed -1 is 4294967295 here and is refused as well. With 3 entries the
  // numbers 0 to 2 pass. Pins of other types skip this test.
  if (pin.dataType() == PinDataType::Enum && bits >= entries.size()) {
    throw CommandError(option + " " + text + " is not a number of " + pin.name + "'s list (0 to " +
                           std::to_string(static_cast<int>(entries.size()) - 1) + ")",
                       2);
  }
  return bits;
}

std::vector<std::uint32_t> startValues(const std::vector<host::PinDescription>& descriptions,
                                       const std::map<std::int32_t, std::uint32_t>& settings) {
  std::vector<std::uint32_t> values;
  for (const host::PinDescription& pin : descriptions) {
    std::uint32_t value = 0;
    // settings is keyed by the pin's number, but the result follows the order of descriptions. A
    // setting wins over the default even when it is zero.
    if (const auto found = settings.find(pin.number); found != settings.end()) {
      value = found->second;
    } else if (pin.properties.defaultValue != nullptr && !pin.defaultValue.empty()) {
      try {
        value = parsePinValue(pin, pin.defaultValue);
      } catch (const CommandError&) {
        value = 0;  // a default the host cannot read starts at zero
      }
    }
    values.push_back(value);
  }
  return values;
}

}  // namespace qym::cli
