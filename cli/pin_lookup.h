// Finding a pin among a module's descriptions by the name a user gives.
#pragma once

#include <string_view>
#include <vector>

#include "frame/pin_properties.h"
#include "host/pin_description.h"

namespace qym::cli {

// The description named `name` with `direction`, or null.
const host::PinDescription* findPin(const std::vector<host::PinDescription>& descriptions, std::string_view name,
                                    PinDirection direction);
// The description a user means by `name` (an input or parameter before an
// output; case and blanks do not matter), or null.
const host::PinDescription* findSetting(const std::vector<host::PinDescription>& descriptions, std::string_view name);

}  // namespace qym::cli
