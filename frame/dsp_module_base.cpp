#include "dsp_module_base.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "boundary.h"

namespace qym {

DspModuleBase::DspModuleBase(HostCallback callback, std::uint32_t hostHandle) : callback_(callback) {
  std::memset(&record_, 0, sizeof record_);
  record_.magic = kDspRecordMagic;
  record_.version = 1;
  record_.hostHandle = hostHandle;
  record_.object = this;
  record_.dispatcher = &dispatcherEntry;
  record_.eventHandler = &eventEntry;
  record_.process = &emptyProcess;
}

DspModuleBase::~DspModuleBase() = default;

void DspModuleBase::onPinUpdate(DspPin&) {}

void DspModuleBase::handleEvent(const HostEvent& event) {
  switch (static_cast<HostEventType>(event.type)) {
    case HostEventType::PinUpdate:
      // An index the host's count does not cover addresses no pin.
      if (event.param3 < static_cast<std::uintptr_t>(std::max(pinCount_, 0))) {
        pins_[event.param3].update(event.param1);
      }
      break;
    case HostEventType::DataEvent:
      onDataEvent(event.time, event.param1, static_cast<std::int16_t>(event.param2 & 0xFFFF));
      break;
    case HostEventType::DeferredCall: runDeferredCall(event.param3); break;
    default: break;
  }
}

HostWord DspModuleBase::dispatch(std::int32_t opcode, std::int32_t index, std::int32_t value, HostWord data,
                                 float fvalue) {
  switch (static_cast<DspOpcode>(opcode)) {
    case DspOpcode::Open:
      if (!insideHostCall()) open();
      return 0;
    case DspOpcode::Close:
      // The host forgets the record whatever close does.
      guardBoundary([&] { close(); });
      delete this;
      return 1;
    case DspOpcode::SetSampleRate: setSampleRate(fvalue); return 0;
    case DspOpcode::SetBlockSize:
      setBlockSize(value);
      blockSizeKnown_ = true;
      return 0;
    case DspOpcode::GetPinProperties: {
      auto* record = reinterpret_cast<PinProperties*>(data);
      if (record == nullptr) return 0;
      return getPinProperties(index, record) ? 1 : 0;
    }
    case DspOpcode::HostOp8:
      onHostOp8();
      if (index > 0) onHostOp8Value(index);
      return 0;
    case DspOpcode::HostOp12: onHostOp12(value, index, data); return 0;
    case DspOpcode::GetProcessFunctionInfo: {
      // Written only when the host has changed it: threads that ask at once
      // (for one instance, against the rules, or a record they share no
      // longer) then only read.
      const ProcessFunctionInfo own{1, 16, &processSlot_, 0};
      if (std::memcmp(&processInfo_, &own, sizeof own) != 0) processInfo_ = own;
      return reinterpret_cast<HostWord>(&processInfo_);
    }
    default: return 0;
  }
}

void DspModuleBase::open() {
  const auto count = static_cast<std::int32_t>(callHost(DspHostOpcode::PinCount));
  pins_.reset();
  pinCount_ = 0;
  // A count past any real patch is handled as an array that cannot be made.
  if (count > 0 && count <= kMostPins) {
    pins_.reset(new (std::nothrow) DspPin[static_cast<std::size_t>(count)]);
    // Without an array the instance goes on with no pins.
    if (pins_ != nullptr) pinCount_ = count;
  }
  const std::int32_t n = pinCount_;

  PinProperties description{};
  std::int32_t d = 0;
  std::int32_t k = 0;
  bool described = describePin(d, &description);
  while (described && k < n) {
    if (livesOnDsp(description.flags)) {
      pins_[static_cast<std::size_t>(k)].init(this, k, description.dataType, description.variable);
      ++k;
    }
    ++d;
    described = describePin(d, &description);
  }
  // The last description asked for that was used (or -1 when none was);
  // its AutoRepeat copies fill the rest of the host's count.
  describePin(d - 1, &description);
  if (livesOnDsp(description.flags) && (description.flags & PinFlag::AutoRepeat) != 0) {
    for (; k < n; ++k) {
      pins_[static_cast<std::size_t>(k)].init(this, k, description.dataType, nullptr);
    }
  }
}

void DspModuleBase::close() {}
void DspModuleBase::setSampleRate(float rate) { sampleRate_ = rate; }
void DspModuleBase::setBlockSize(std::int32_t size) { blockSize_ = size; }
float DspModuleBase::getSampleRate() const { return sampleRate_; }
std::int32_t DspModuleBase::getBlockSize() const { return blockSize_; }
bool DspModuleBase::getPinProperties(std::int32_t, PinProperties*) { return false; }
void DspModuleBase::onHostOp8() {}
void DspModuleBase::onHostOp8Value(std::int32_t) {}
void DspModuleBase::onDataEvent(std::int32_t, std::int32_t, std::int16_t) {}
void DspModuleBase::onHostOp12(std::int32_t, std::int32_t, HostWord) {}

HostWord DspModuleBase::callHost(DspHostOpcode opcode, std::int32_t index, std::int32_t value, HostWord data,
                                 float fvalue) {
  if (callback_ == nullptr) return 0;
  // Counted, not flagged: host calls nest when the host calls back in.
  struct Depth {
    explicit Depth(std::int32_t& depth) : depth_(depth) { ++depth_; }
    ~Depth() { --depth_; }
    std::int32_t& depth_;
  } const depth(hostCallDepth_);
  // The host's code runs in the host's environment, and a call it makes into
  // this instance meanwhile finds no entry of ours around it.
  const EntryMark outside(entry_, nullptr);
  const HostControlWindow window(outside.outer());
  return callback_(&record_, static_cast<std::int32_t>(opcode), index, value, data, fvalue);
}

std::int32_t DspModuleBase::getSampleClock() { return static_cast<std::int32_t>(callHost(DspHostOpcode::SampleClock)); }

void DspModuleBase::setProcessFunction(const ProcessFunctionSlot& slot) {
  if (slot.entry == processSlot_.entry && (slot.entry == nullptr || slot.companion == processSlot_.companion)) {
    return;
  }
  // The entry is held twice: the host calls the record's `process` field
  // for every block and reads the slot through opcode 13.
  processSlot_ = slot;
  record_.process = slot.entry;
  callHost(DspHostOpcode::ProcessFunctionChanged);
}

bool DspModuleBase::describePin(std::int32_t i, PinProperties* record) {
  std::memset(record, 0, sizeof *record);
  return getPinProperties(i, record);
}

bool DspModuleBase::scheduleCall(std::int32_t time, DeferredOperation operation) {
  // Without a host the event is dropped and can never come back.
  if (operation == nullptr || callback_ == nullptr) return false;
  PendingCall* entry = nullptr;
  for (PendingCall& pending : pendingCalls_) {
    if (pending.operation == operation) {
      entry = &pending;
      break;
    }
    if (entry == nullptr && pending.count == 0) entry = &pending;
  }
  if (entry == nullptr) return false;
  entry->operation = operation;
  ++entry->count;
  sendEvent(time, HostEventType::DeferredCall, 0, 0, reinterpret_cast<std::uintptr_t>(operation));
  return true;
}

void DspModuleBase::runDeferredCall(std::uintptr_t address) {
  // Only an operation this instance queued may run: an event's contents must
  // never choose an address to jump to.
  for (PendingCall& pending : pendingCalls_) {
    if (pending.count > 0 && reinterpret_cast<std::uintptr_t>(pending.operation) == address) {
      --pending.count;
      pending.operation(*this);
      return;
    }
  }
}

void DspModuleBase::sendEvent(std::int32_t time, HostEventType type, std::int32_t param1, std::int32_t param2,
                              std::uintptr_t param3) {
  HostEvent event{time, static_cast<std::int32_t>(type), param1, param2, param3, 0};
  callHost(DspHostOpcode::QueueEvent, 0, 0, reinterpret_cast<HostWord>(&event));
}

void QYM_CALL DspModuleBase::sleepProcess(void* instance, std::int32_t, std::int32_t) {
  static_cast<DspModuleBase*>(instance)->callHost(DspHostOpcode::SleepRequest);
}

void QYM_CALL DspModuleBase::emptyProcess(void*, std::int32_t, std::int32_t) {}

HostWord QYM_CALL DspModuleBase::dispatcherEntry(void* record, std::int32_t opcode, std::int32_t index,
                                                 std::int32_t value, HostWord data, float fvalue) {
  return guardBoundary([&]() -> HostWord {
    if (record == nullptr) return 0;
    auto* self = static_cast<DspModuleBase*>(static_cast<DspModuleRecord*>(record)->object);
    const EntryEnvironment environment;
    // Close destroys the instance: nothing of it may be touched afterwards.
    if (opcode == static_cast<std::int32_t>(DspOpcode::Close))
      return self->dispatch(opcode, index, value, data, fvalue);
    const EntryMark mark(self->entry_, &environment);
    return self->dispatch(opcode, index, value, data, fvalue);
  });
}

void QYM_CALL DspModuleBase::eventEntry(void* instance, HostEvent* event) {
  guardBoundary([&] {
    if (instance == nullptr || event == nullptr) return;
    auto* self = static_cast<DspModuleBase*>(instance);
    const EntryEnvironment environment;
    const EntryMark mark(self->entry_, &environment);
    self->handleEvent(*event);
  });
}

}  // namespace qym
