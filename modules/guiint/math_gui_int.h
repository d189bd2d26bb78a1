// "QYM Math GuiInt": the editor-side math module on GuiInt pins, with a
// Rounding Mode setting. It still works on floats: an integer read from a pin
// becomes the nearest float, A, B and C stay unrounded inside, and only what
// is shown on a pin is rounded by `toInt`.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "modules/shared/editor_math.h"
#include "modules/shared/rounding.h"

namespace qym {

namespace GuiIntPin {
inline constexpr std::int32_t RoundingMode = 10;
}  // namespace GuiIntPin

// The common ten pins on Int, then Rounding Mode.
constexpr std::array<EditorPinRow, 11> guiIntPinTable() {
  const std::array<EditorPinRow, 10> common = editorMathPinTable(PinDataType::Int);
  std::array<EditorPinRow, 11> table{};
  std::ranges::copy(common, table.begin());
  table[GuiIntPin::RoundingMode] = {"Rounding Mode",
                                    PinDirection::Parameter,
                                    PinDataType::Enum,
                                    "0",
                                    kRoundingModeList,
                                    PinFlag::GuiSide | PinFlag::Host20000,
                                    nullptr};
  return table;
}

// A, B and C are Int pins, and Rounding Mode chooses how a float is shown on one.
struct GuiIntValues {
  static constexpr std::array<EditorPinRow, 11> kPinTable = guiIntPinTable();
  static constexpr std::array<std::int32_t, 1> kSettingPins{GuiIntPin::RoundingMode};

  // Ties go to even; integers beyond 2^24 in magnitude may change here.
  float read(GuiModuleBase& gui, std::int32_t pin) const { return static_cast<float>(gui.getPinInt(pin)); }
  void write(GuiModuleBase& gui, std::int32_t pin, float value) const { gui.setPinInt(pin, shown(value)); }
  static void writeZero(GuiModuleBase& gui, std::int32_t pin) { gui.setPinInt(pin, 0); }
  // Rounding Mode is not clamped: any value but 1 and 2 acts as Truncate.
  void readSetting(GuiModuleBase& gui, std::int32_t pin) { roundingOffset = qym::roundingOffset(gui.getPinInt(pin)); }

  std::int32_t shown(float value) const { return toInt(value, roundingOffset); }

  double roundingOffset = kTruncateOffset;
};

class MathGuiIntModule final : public EditorMathModule<GuiIntValues> {
 public:
  using EditorMathModule::EditorMathModule;
};

class MathGuiIntGui final : public EditorMathGui<GuiIntValues> {
 public:
  using EditorMathGui::EditorMathGui;
};

}  // namespace qym
