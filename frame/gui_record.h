// The editor-side boundary: the record through which the host holds a GUI
// instance and the opcodes in both directions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "abi.h"

namespace qym {

inline constexpr std::uint32_t kGuiRecordMagic = 0x5345504D;  // bytes "MPES"

// Lives inside the instance; its address is what `makeModule` returns for a
// GUI instance, valid until GUI opcode 1 destroys both. Its field order is
// not the DSP record's.
struct GuiModuleRecord {
  std::uint32_t magic;
  std::int32_t version;  // 1
  DispatcherEntry dispatcher;
  std::uint32_t hostHandle;
  void* object;  // the GuiModuleBase
  std::array<std::uint32_t, 5> reserved20;
};

static_assert(!kHost32 || sizeof(GuiModuleRecord) == 40);
static_assert(!kHost32 || offsetof(GuiModuleRecord, version) == 4);
static_assert(!kHost32 || offsetof(GuiModuleRecord, dispatcher) == 8);
static_assert(!kHost32 || offsetof(GuiModuleRecord, hostHandle) == 12);
static_assert(!kHost32 || offsetof(GuiModuleRecord, object) == 16);
static_assert(!kHost32 || offsetof(GuiModuleRecord, reserved20) == 20);

// GUI dispatcher opcodes, host to GUI instance; 13 and above and negative
// ones answer 0.
enum class GuiOpcode : std::int32_t {
  Initialise = 0,
  Close = 1,
  Op2 = 2,
  Op3 = 3,
  Op4 = 4,
  Op5 = 5,
  Op6 = 6,
  PinChanged = 7,
  Op8 = 8,
  Op9 = 9,
  Op10 = 10,
  Op11 = 11,
  Op12 = 12,
};

// Host opcodes that the GUI side calls.
enum class GuiHostOpcode : std::int32_t {
  SetPinText = 6,
  GetPinText = 7,
  Request8 = 8,
  GetPinValue = 14,
  SetPinValue = 15,
  GetPinWideText = 17,
  Request18 = 18,
  Request19 = 19,
  Request20 = 20,
};

}  // namespace qym
