/*
 * Searches the descriptions in list order, findPin by the exact name and findSetting by a squeezed
 * one, and returns pointers into the caller's vector.
 */
#include "cli/pin_lookup.h"

#include <cctype>
#include <string>

namespace qym::cli {
namespace {

std::string squeeze(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // tolower is undefined for negative char values, hence the unsigned cast. Only the space
    // character is dropped: "Pan Law" becomes "panlaw".
    if (c != ' ') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

}  // namespace

const host::PinDescription* findPin(const std::vector<host::PinDescription>& descriptions, std::string_view name,
                                    PinDirection direction) {
  for (const host::PinDescription& d : descriptions) {
    if (d.name == name && d.direction() == direction) return &d;
  }
  return nullptr;
}

const host::PinDescription* findSetting(const std::vector<host::PinDescription>& descriptions, std::string_view name) {
  const std::string wanted = squeeze(name);
  // Direction is the outer loop, so an input late in the list still wins over an output before it.
  for (const PinDirection direction : {PinDirection::Input, PinDirection::Parameter, PinDirection::Output}) {
    for (const host::PinDescription& d : descriptions) {
      if (squeeze(d.name) == wanted && d.direction() == direction) return &d;
    }
  }
  return nullptr;
}

}  // namespace qym::cli
