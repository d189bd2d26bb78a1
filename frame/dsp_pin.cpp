#include "dsp_pin.h"

#include <cstring>

#include "dsp_module_base.h"

namespace qym {

void DspPin::init(DspModuleBase* owner, std::int32_t pinIndex, std::int32_t type, void* variable) {
  owner_ = owner;
  index = pinIndex;
  dataType_ = type;
  status = static_cast<std::int32_t>(PinStatus::Static);
  storage_.asBuffer = nullptr;
  if (variable != nullptr) {
    valueAddress_ = variable;
    return;
  }
  switch (static_cast<PinDataType>(type)) {
    case PinDataType::Enum:
    case PinDataType::Bool:
    case PinDataType::Float:
    case PinDataType::Int:
      // The whole storage is already clear, which covers every width.
      valueAddress_ = &storage_;
      break;
    case PinDataType::Voltage:
      storage_.asBuffer = reinterpret_cast<float*>(owner_->callHost(DspHostOpcode::PinBuffer, index));
      valueAddress_ = &storage_;
      break;
    default: valueAddress_ = nullptr; break;
  }
}

void DspPin::update(std::int32_t newStatus) {
  if (owner_ == nullptr) return;
  status = newStatus;
  owner_->onPinUpdate(*this);
  if (newStatus == static_cast<std::int32_t>(PinStatus::ChangedOnce)) {
    status = static_cast<std::int32_t>(PinStatus::Static);
  }
}

HostWord DspPin::transmitStatus(std::int32_t time, PinStatus newStatus) const {
  if (owner_ == nullptr) return 0;
  return owner_->callHost(DspHostOpcode::PinStatus, index, static_cast<std::int32_t>(newStatus), time);
}

HostWord DspPin::transmitOp4(std::int32_t first, std::int32_t second) const {
  if (owner_ == nullptr) return 0;
  return owner_->callHost(DspHostOpcode::PinOp4, index, second, first);
}

bool DspPin::queryOp1() const {
  if (owner_ == nullptr) return false;
  return owner_->callHost(DspHostOpcode::PinQuery, index) != 0;
}

FloatBits DspPin::valueBitsAtClock() const {
  if (owner_ == nullptr || valueAddress_ == nullptr || dataType_ != static_cast<std::int32_t>(PinDataType::Voltage)) {
    return {};
  }
  const auto bufferClock = static_cast<std::uint32_t>(owner_->callHost(DspHostOpcode::BufferClock, index));
  const auto clock = static_cast<std::uint32_t>(owner_->getSampleClock());
  const float* buffer = *static_cast<float* const*>(valueAddress_);
  if (buffer == nullptr) return {};
  // The clocks are 32-bit counts that may wrap, so their distance is taken
  // modulo 2^32. The host hands out buffers of one block: an offset outside
  // it would read outside the host's buffer. Before the block size is known
  // the buffer may be as short as one sample.
  const auto offset = static_cast<std::int32_t>(clock - bufferClock);
  const std::int32_t block = owner_->blockSizeKnown() ? owner_->getBlockSize() : 1;
  if (offset < 0 || offset >= block) return {};
  std::uint32_t bits = 0;
  std::memcpy(&bits, buffer + offset, sizeof bits);
  return {bits};
}

}  // namespace qym
