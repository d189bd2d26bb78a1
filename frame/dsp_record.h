// The audio-side boundary: the record through which the host holds a DSP
// instance, its three entries, the event record, the process-function slot,
// and the opcodes in both directions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "abi.h"

namespace qym {

// Process entry: produce `count` samples starting at index `offset` of the
// Voltage pins' buffers. `instance` is the record's `object`.
using ProcessFunction = void(QYM_CALL*)(void* instance, std::int32_t offset, std::int32_t count);

struct HostEvent;
// Event entry: `instance` is the record's `object`.
using EventEntry = void(QYM_CALL*)(void* instance, HostEvent* event);

inline constexpr std::uint32_t kDspRecordMagic = 0x5345504C;  // bytes "LPES"

// Lives inside the instance; its address is what `makeModule` returns for a
// DSP instance and stays valid until dispatcher opcode 1 destroys both.
struct DspModuleRecord {
  std::uint32_t magic;
  std::int32_t version;  // 1
  std::uint32_t hostHandle;
  void* object;  // the DspModuleBase
  std::uint32_t reserved16;
  DispatcherEntry dispatcher;
  ProcessFunction process;  // always the first word of the instance's process slot
  EventEntry eventHandler;
  std::array<std::uint32_t, 4> reserved32;
};

static_assert(!kHost32 || sizeof(DspModuleRecord) == 48);
static_assert(!kHost32 || offsetof(DspModuleRecord, version) == 4);
static_assert(!kHost32 || offsetof(DspModuleRecord, hostHandle) == 8);
static_assert(!kHost32 || offsetof(DspModuleRecord, object) == 12);
static_assert(!kHost32 || offsetof(DspModuleRecord, reserved16) == 16);
static_assert(!kHost32 || offsetof(DspModuleRecord, dispatcher) == 20);
static_assert(!kHost32 || offsetof(DspModuleRecord, process) == 24);
static_assert(!kHost32 || offsetof(DspModuleRecord, eventHandler) == 28);
static_assert(!kHost32 || offsetof(DspModuleRecord, reserved32) == 32);

enum class HostEventType : std::int32_t { PinUpdate = 0, DataEvent = 2, DeferredCall = 21 };

// Events travel host to module through the event entry and module to host
// through host opcode 19; a module-built event lives only for that call.
struct HostEvent {
  std::int32_t time;      // sample clock at which the event applies
  std::int32_t type;      // HostEventType
  std::int32_t param1;    // PinUpdate: the new PinStatus
  std::int32_t param2;    // DataEvent: a 16-bit value in the low half
  std::uintptr_t param3;  // PinUpdate: DSP pin index; DeferredCall: operation address
  std::uint32_t link;     // 0 in every event a module builds; never read
};

static_assert(!kHost32 || sizeof(HostEvent) == 24);
static_assert(!kHost32 || offsetof(HostEvent, type) == 4);
static_assert(!kHost32 || offsetof(HostEvent, param1) == 8);
static_assert(!kHost32 || offsetof(HostEvent, param2) == 12);
static_assert(!kHost32 || offsetof(HostEvent, param3) == 16);
static_assert(!kHost32 || offsetof(HostEvent, link) == 20);

// The current process function: the entry and three companion words that
// modules always pass as 0; the frame stores and compares them only.
struct ProcessFunctionSlot {
  ProcessFunction entry;
  std::array<std::uint32_t, 3> companion;

  friend bool operator==(const ProcessFunctionSlot&, const ProcessFunctionSlot&) = default;
};

static_assert(!kHost32 || sizeof(ProcessFunctionSlot) == 16);
static_assert(!kHost32 || offsetof(ProcessFunctionSlot, companion) == 4);

// The answer to dispatcher opcode 13: one record per instance, describing
// that instance and valid for as long as it lives, on whichever thread the
// host reads it. A request puts back contents that the host overwrote.
struct ProcessFunctionInfo {
  std::int32_t word0;         // 1
  std::int32_t word1;         // 16
  ProcessFunctionSlot* slot;  // the requesting instance's process slot
  std::int32_t word3;         // 0
};

static_assert(!kHost32 || sizeof(ProcessFunctionInfo) == 16);
static_assert(!kHost32 || offsetof(ProcessFunctionInfo, slot) == 8);

// Dispatcher opcodes, host to DSP instance. Every other opcode answers 0.
enum class DspOpcode : std::int32_t {
  Open = 0,
  Close = 1,
  SetSampleRate = 2,
  SetBlockSize = 3,
  GetPinProperties = 6,
  HostOp8 = 8,
  HostOp12 = 12,
  GetProcessFunctionInfo = 13,
};

// Host opcodes that the DSP side calls.
enum class DspHostOpcode : std::int32_t {
  PinStatus = 0,
  PinQuery = 1,
  SampleClock = 3,
  PinOp4 = 4,
  PinBuffer = 7,
  BufferClock = 8,
  SleepRequest = 10,
  PinCount = 14,
  QueueEvent = 19,
  ProcessFunctionChanged = 22,
};

}  // namespace qym
