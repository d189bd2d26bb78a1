// The audio-side pin object: what the frame keeps beside a pin's value.
#pragma once

#include <cstdint>

#include "float_bits.h"
#include "pin_properties.h"

namespace qym {

class DspModuleBase;

// Created by `DspModuleBase::open`, one per DSP pin, owned by the instance.
// A default-constructed pin (one the host counts beyond the descriptions with
// no AutoRepeat copy to fill it) is inert: it has no owner, answers 0 to every
// host operation and ignores updates.
class DspPin {
 public:
  DspPin() = default;
  virtual ~DspPin() = default;
  DspPin(const DspPin&) = delete;
  DspPin& operator=(const DspPin&) = delete;

  // [audio side, during open] Binds the pin. With a `variable` the value
  // lives in that module member; without one, in the pin's own storage,
  // cleared in the width of the type (a Voltage pin stores the host's buffer
  // address from host opcode 7 instead).
  void init(DspModuleBase* owner, std::int32_t index, std::int32_t dataType, void* variable);

  // [audio side, PinUpdate] Stores the status and calls the owner's
  // onPinUpdate; a ChangedOnce status falls back to Static afterwards.
  void update(std::int32_t newStatus);

  // Host opcode 0: the pin's member holds a new value (or status) from `time` on.
  HostWord transmitStatus(std::int32_t time, PinStatus newStatus) const;
  // Host opcode 4 with value = second, data = first.
  HostWord transmitOp4(std::int32_t first, std::int32_t second) const;
  // Host opcode 1; true when the host answers non-zero.
  bool queryOp1() const;
  // Voltage pins: the sample of the pin's buffer at the current sample
  // clock, bit for bit; 0 for any other pin. Only what the host has
  // promised is there is read: once it has set the block size (opcode 3), a
  // clock whose offset from the buffer's clock lies outside 0 .. block size
  // - 1 answers 0; before that, every offset but 0 does.
  FloatBits valueBitsAtClock() const;
  [[gnu::always_inline]] float valueAtClock() const { return valueBitsAtClock().value(); }

  void* valueAddress() const { return valueAddress_; }
  DspModuleBase* owner() const { return owner_; }
  std::int32_t dataType() const { return dataType_; }

  // Fields in the order value address, owner, index, status, data type, storage.
 private:
  void* valueAddress_ = nullptr;
  DspModuleBase* owner_ = nullptr;

 public:
  std::int32_t index = -1;                                             // DSP index; read directly by module code
  std::int32_t status = static_cast<std::int32_t>(PinStatus::Static);  // latest PinStatus

 private:
  std::int32_t dataType_ = -1;
  // The value itself when no member was named; as wide as an address so that
  // it can hold a Voltage pin's buffer address.
  union Storage {
    std::int16_t asEnum;
    std::uint8_t asBool;
    float asFloat;
    std::int32_t asInt;
    float* asBuffer;
  } storage_{.asBuffer = nullptr};
};

}  // namespace qym
