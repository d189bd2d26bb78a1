// Pins, their properties and their values as qymhost prints them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "frame/pin_properties.h"
#include "host/pin_description.h"

namespace qym::cli {

// "A in", "C out", "Formula": the name, with the direction where the name
// is used twice.
std::string pinLabel(const std::vector<host::PinDescription>& descriptions, const host::PinDescription& pin);

const char* toString(PinDataType type);
const char* toString(PinDirection direction);
const char* toString(PinStatus status);

// A value of a pin of `type` held in 32 bits, as text: floats shortest,
// Bool false/true, Enum and Int as integers (Enum with its entry, if any).
std::string formatPinValue(const host::PinDescription& pin, std::uint32_t bits);

// The bits of a value typed for `pin` (a number, true or false, or a list
// entry); throws a usage CommandError for text the pin cannot take.
std::uint32_t parsePinValue(const host::PinDescription& pin, const std::string& text);

// A list pin's choice given by an option (--formula): as parsePinValue,
// but a number must be one of the list's, since an option names a choice.
// (An assignment such as Formula=16 still sends any number, to try how a
// module clamps.)
std::uint32_t parseListOption(const host::PinDescription& pin, const std::string& text, const std::string& option);

// The value of every description (by number) that a host starts a patch
// with: the one in `settings`, else the pin's default text (zero where the
// host cannot read it).
std::vector<std::uint32_t> startValues(const std::vector<host::PinDescription>& descriptions,
                                       const std::map<std::int32_t, std::uint32_t>& settings);

}  // namespace qym::cli
