#include "gui_module_base.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "boundary.h"

namespace qym {
namespace {

// The accessor `getPin` returns: one per thread. On a single thread it is
// the one shared record every instance writes; a host that runs editor-side
// calls of different instances on different threads cannot have one
// instance's call steered to another, or to one destroyed meanwhile.
thread_local GuiPin sharedPin;

}  // namespace

std::int32_t GuiPin::getInt() const {
  std::int32_t v = 0;
  owner_->callHost(GuiHostOpcode::GetPinValue, number_, 0, reinterpret_cast<HostWord>(&v));
  return v;
}

FloatBits GuiPin::getFloatBits() const {
  FloatBits value;
  owner_->callHost(GuiHostOpcode::GetPinValue, number_, 0, reinterpret_cast<HostWord>(&value.bits));
  return value;
}

void GuiPin::setInt(std::int32_t v) const { owner_->callHost(GuiHostOpcode::SetPinValue, number_, v); }

void GuiPin::setFloat(float f) const { owner_->callHost(GuiHostOpcode::SetPinValue, number_, 0, 0, f); }

PinText<char> GuiPin::getText() const {
  const auto* text = reinterpret_cast<const char*>(owner_->callHost(GuiHostOpcode::GetPinText, number_));
  if (text == nullptr) return {};
  return {text, std::strlen(text)};
}

void GuiPin::setText(const char* text) const {
  owner_->callHost(GuiHostOpcode::SetPinText, number_, 0, reinterpret_cast<HostWord>(text != nullptr ? text : ""));
}

PinText<char16_t> GuiPin::getWideText() const {
  const auto capacity = static_cast<std::int32_t>(owner_->callHost(GuiHostOpcode::GetPinWideText, number_));
  if (capacity <= 0) return {};
  // A capacity that cannot be met reads as an empty text.
  const std::unique_ptr<char16_t[]> buffer(new (std::nothrow) char16_t[static_cast<std::size_t>(capacity)]());
  if (buffer == nullptr) return {};
  owner_->callHost(GuiHostOpcode::GetPinWideText, number_, capacity, reinterpret_cast<HostWord>(buffer.get()));
  std::size_t length = 0;
  while (length < static_cast<std::size_t>(capacity) && buffer[length] != u'\0') ++length;
  return {buffer.get(), length};
}

GuiModuleBase::GuiModuleBase(HostCallback callback, std::uint32_t hostHandle) : callback_(callback) {
  std::memset(&record_, 0, sizeof record_);
  record_.magic = kGuiRecordMagic;
  record_.version = 1;
  record_.dispatcher = &dispatcherEntry;
  record_.hostHandle = hostHandle;
  record_.object = this;
}

// The accessor may go on naming a destroyed instance: every use starts with
// a getPin that sets it afresh. Not touching it here keeps an instance that
// never reads a pin from making this thread's copy (on Windows the runtime
// allocates a thread's copy on first use and keeps it until the thread ends).
GuiModuleBase::~GuiModuleBase() = default;

HostWord GuiModuleBase::dispatch(std::int32_t opcode, std::int32_t index, std::int32_t value, HostWord data,
                                 float fvalue) {
  const auto bits = std::bit_cast<std::uint32_t>(fvalue);
  switch (static_cast<GuiOpcode>(opcode)) {
    case GuiOpcode::Initialise: initialise(index == 1); return 0;
    case GuiOpcode::Close:
      // The host forgets the record whatever close does.
      guardBoundary([&] { close(); });
      delete this;
      return 1;
    case GuiOpcode::Op2: onGuiOp2(index, data); return 0;
    case GuiOpcode::Op3: onGuiOp3(data, bits, index, value); return 0;
    case GuiOpcode::Op4: onGuiOp4(data, bits, index, value); return 0;
    case GuiOpcode::Op5: onGuiOp5(data, bits, index, value); return 0;
    case GuiOpcode::Op6: onGuiOp6(value, index, data); return 0;
    case GuiOpcode::PinChanged: {
      const GuiPin changed{index, this};
      onPinChanged(changed);
      return 0;
    }
    case GuiOpcode::Op8: onGuiOp8(data); return 0;
    case GuiOpcode::Op9: onGuiOp9(data); return 0;
    case GuiOpcode::Op10: return onGuiOp10() ? 1 : 0;
    case GuiOpcode::Op11: onGuiOp11(index); return 0;
    case GuiOpcode::Op12: onGuiOp12(index); return 0;
    default: return 0;
  }
}

void GuiModuleBase::initialise(bool) {}
void GuiModuleBase::close() {}
void GuiModuleBase::onGuiOp2(std::int32_t, HostWord) {}
void GuiModuleBase::onGuiOp3(HostWord, std::uint32_t, std::int32_t, std::int32_t) {}
void GuiModuleBase::onGuiOp4(HostWord, std::uint32_t, std::int32_t, std::int32_t) {}
void GuiModuleBase::onGuiOp5(HostWord, std::uint32_t, std::int32_t, std::int32_t) {}
void GuiModuleBase::onGuiOp8(HostWord) {}
void GuiModuleBase::onGuiOp9(HostWord) {}
bool GuiModuleBase::onGuiOp10() { return false; }
void GuiModuleBase::onGuiOp11(std::int32_t) {}
void GuiModuleBase::onGuiOp12(std::int32_t) {}
void GuiModuleBase::onGuiOp6(std::int32_t, std::int32_t, HostWord) {}
void GuiModuleBase::onPinChanged(const GuiPin&) {}

HostWord GuiModuleBase::callHost(GuiHostOpcode opcode, std::int32_t index, std::int32_t value, HostWord data,
                                 float fvalue) {
  // The host always supplies a callback; without one the call answers 0
  // rather than jumping through null.
  if (callback_ == nullptr) return 0;
  // The host's code runs in the host's environment, and a call it makes into
  // this instance meanwhile finds no entry of ours around it.
  const EntryMark outside(entry_, nullptr);
  const HostControlWindow window(outside.outer());
  return callback_(&record_, static_cast<std::int32_t>(opcode), index, value, data, fvalue);
}

GuiPin& GuiModuleBase::getPin(std::int32_t i) {
  sharedPin.number_ = i;
  sharedPin.owner_ = this;
  return sharedPin;
}

std::int32_t GuiModuleBase::clampListValue(std::int32_t i, std::int32_t last) {
  std::int32_t v = getPinInt(i);
  if (v > last) {
    v = last;
    setPinInt(i, last);
  } else if (v < 0) {
    v = 0;
    setPinInt(i, 0);
  }
  return v;
}

HostWord GuiModuleBase::hostRequest8(std::int32_t index, std::int32_t value, HostWord data) {
  return callHost(GuiHostOpcode::Request8, index, value, data);
}
HostWord GuiModuleBase::hostRequest18(HostWord data) { return callHost(GuiHostOpcode::Request18, 0, 0, data); }
HostWord GuiModuleBase::hostRequest19(HostWord data) { return callHost(GuiHostOpcode::Request19, 0, 0, data); }
bool GuiModuleBase::hostRequest20(HostWord data) { return callHost(GuiHostOpcode::Request20, 0, 0, data) != 0; }

HostWord QYM_CALL GuiModuleBase::dispatcherEntry(void* record, std::int32_t opcode, std::int32_t index,
                                                 std::int32_t value, HostWord data, float fvalue) {
  return guardBoundary([&]() -> HostWord {
    if (record == nullptr) return 0;
    auto* self = static_cast<GuiModuleBase*>(static_cast<GuiModuleRecord*>(record)->object);
    const EntryEnvironment environment;
    // Close destroys the instance: nothing of it may be touched afterwards.
    if (opcode == static_cast<std::int32_t>(GuiOpcode::Close))
      return self->dispatch(opcode, index, value, data, fvalue);
    const EntryMark mark(self->entry_, &environment);
    return self->dispatch(opcode, index, value, data, fvalue);
  });
}

}  // namespace qym
