// The pin description record that a module fills for each of its pins, and
// its codes. Both sides use the same description list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi.h"

namespace qym {

enum class PinDataType : std::int32_t { Enum = 0, Bool = 4, Voltage = 5, Float = 6, Int = 8 };
enum class PinDirection : std::int32_t { Input = 0, Output = 1, Parameter = 3 };
enum class PinStatus : std::int32_t { Static = 0, ChangedOnce = 1, Streaming = 2 };

// Pin flag bits. The frame acts on AutoRepeat, GuiSide and AlsoOnDsp. The
// Host bits mean something to the host alone: the frame hands them through
// untouched, and they are named by their value.
namespace PinFlag {
inline constexpr std::uint32_t AutoRepeat = 0x8;
inline constexpr std::uint32_t GuiSide = 0x400;
inline constexpr std::uint32_t AlsoOnDsp = 0x8000;
inline constexpr std::uint32_t Host2 = 0x2;
inline constexpr std::uint32_t Host100 = 0x100;
inline constexpr std::uint32_t Host20000 = 0x20000;
}  // namespace PinFlag

// The flags of "GUI 2 DSP", the pin that carries the formula from the editor
// side to the audio side: an editor-side pin that also lives on the DSP side.
inline constexpr std::uint32_t kGui2DspFlags =
    PinFlag::Host20000 | PinFlag::AlsoOnDsp | PinFlag::GuiSide | PinFlag::Host100 | PinFlag::Host2;
static_assert(kGui2DspFlags == 0x28502);

// Filled by `getPinProperties`. The frame clears all of it before asking on
// its own account; for dispatcher opcode 6 the host's record is passed on as
// it came. Texts are static data of the module file.
struct PinProperties {
  void* variable;          // the module member holding the value; null for none
  std::int32_t direction;  // PinDirection
  std::int32_t dataType;   // PinDataType
  const char* name;
  const char* defaultValue;  // null for none
  const char* listText;      // Enum pins: comma-separated entries; null for none
  std::uint32_t flags;       // PinFlag bits
  std::uint32_t reserved;    // never written by a module
};

static_assert(!kHost32 || sizeof(PinProperties) == 32);
static_assert(!kHost32 || offsetof(PinProperties, direction) == 4);
static_assert(!kHost32 || offsetof(PinProperties, dataType) == 8);
static_assert(!kHost32 || offsetof(PinProperties, name) == 12);
static_assert(!kHost32 || offsetof(PinProperties, defaultValue) == 16);
static_assert(!kHost32 || offsetof(PinProperties, listText) == 20);
static_assert(!kHost32 || offsetof(PinProperties, flags) == 24);
static_assert(!kHost32 || offsetof(PinProperties, reserved) == 28);

// A description gets a DspPin unless it belongs to the editor side alone.
constexpr bool livesOnDsp(std::uint32_t flags) {
  return (flags & PinFlag::GuiSide) == 0 || (flags & PinFlag::AlsoOnDsp) != 0;
}

}  // namespace qym
