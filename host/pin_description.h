// A pin description as the host read it through DspOpcode::GetPinProperties.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/pin_properties.h"

namespace qym::host {

struct PinDescription {
  std::int32_t number = 0;                   // description number (the GUI side's pin number)
  std::int32_t dspIndex = -1;                // DSP index, -1 for an editor-side-only pin
  PinProperties properties{};                // as the module filled it (texts point into the module)
  std::string name, defaultValue, listText;  // copies of the texts

  PinDataType dataType() const { return static_cast<PinDataType>(properties.dataType); }
  PinDirection direction() const { return static_cast<PinDirection>(properties.direction); }
  std::uint32_t flags() const { return properties.flags; }
  // The pin lives on the editor side (GuiSide); AlsoOnDsp may add an
  // audio-side copy.
  bool onEditorSide() const { return (flags() & PinFlag::GuiSide) != 0; }
};

// The comma-separated entries of a list text; "Truncate=0" counts as "Truncate".
std::vector<std::string> listEntries(const std::string& listText);

}  // namespace qym::host
