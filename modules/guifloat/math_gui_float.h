// "QYM Math GuiFloat": the editor-side math module on GuiFloat pins.
#pragma once

#include <array>
#include <cstdint>

#include "modules/shared/editor_math.h"

namespace qym {

// A, B and C are Float pins, read and written as they are.
struct GuiFloatValues {
  static constexpr std::array<EditorPinRow, 10> kPinTable = editorMathPinTable(PinDataType::Float);
  static constexpr std::array<std::int32_t, 0> kSettingPins{};

  float read(GuiModuleBase& gui, std::int32_t pin) const { return gui.getPin(pin).getFloat(); }
  void write(GuiModuleBase& gui, std::int32_t pin, float value) const { gui.getPin(pin).setFloat(value); }
  static void writeZero(GuiModuleBase& gui, std::int32_t pin) { gui.getPin(pin).setFloat(0.0F); }
  void readSetting(GuiModuleBase&, std::int32_t) {}
};

class MathGuiFloatModule final : public EditorMathModule<GuiFloatValues> {
 public:
  using EditorMathModule::EditorMathModule;
};

class MathGuiFloatGui final : public EditorMathGui<GuiFloatValues> {
 public:
  using EditorMathGui::EditorMathGui;
};

}  // namespace qym
