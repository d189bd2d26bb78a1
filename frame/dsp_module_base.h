// The base class of every audio-side (DSP) instance.
//
// Host contract, in order:
//  1. `makeModule` constructs the instance; no host call happens.
//  2. Dispatcher opcodes 2 and 3 set sample rate and block size at any time;
//     opcode 6 asks the pin descriptions one by one.
//  3. Opcode 0 opens the instance: the module installs its process function,
//     then the base `open` builds the DspPin array (host opcode 14 gives the
//     count), then the module initialises its own fields.
//  4. Events arrive through the event entry, blocks through the process entry
//     (the record's `process` field); a module reports a new process entry
//     with host opcode 22.
//  5. Opcode 1 closes and destroys the instance; the record is gone with it.
// The host makes one call into an instance at a time. Pin events presuppose
// `open`. An open that the host sends while the instance is inside one of
// its own host calls is ignored: the pin array it would rebuild is in use
// by the call below. Without a host callback every host call is skipped and answers 0.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "abi.h"
#include "dsp_pin.h"
#include "dsp_record.h"
#include "float_environment.h"
#include "pin_properties.h"

namespace qym {

class DspModuleBase;

// An operation that `scheduleCall` queues and a DeferredCall event runs.
using DeferredOperation = void (*)(DspModuleBase& instance);

class DspModuleBase {
 public:
  DspModuleBase(HostCallback callback, std::uint32_t hostHandle);
  virtual ~DspModuleBase();
  DspModuleBase(const DspModuleBase&) = delete;
  DspModuleBase& operator=(const DspModuleBase&) = delete;

  // The address `makeModule` hands to the host.
  DspModuleRecord* record() { return &record_; }

  // Virtual operations in slot order. The unnamed slots with no caller are
  // left out.
  virtual void onPinUpdate(DspPin& pin);             // [audio side, after open]
  virtual void handleEvent(const HostEvent& event);  // [audio side, after open]
  virtual HostWord dispatch(std::int32_t opcode, std::int32_t index, std::int32_t value, HostWord data,
                            float fvalue);  // [audio side]
  virtual void open();                      // [audio side, opcode 0]
  virtual void close();                     // [audio side, opcode 1]
  virtual void setSampleRate(float rate);
  virtual void setBlockSize(std::int32_t size);
  virtual float getSampleRate() const;
  virtual std::int32_t getBlockSize() const;
  // Answers true and fills `record` for n = 0 .. count-1, false otherwise
  // (negative n included).
  virtual bool getPinProperties(std::int32_t n, PinProperties* record);
  virtual void onHostOp8();
  virtual void onHostOp8Value(std::int32_t value);
  virtual void onDataEvent(std::int32_t time, std::int32_t param1, std::int16_t lowParam2);
  virtual void onHostOp12(std::int32_t value, std::int32_t index, HostWord data);

  // The host's answer, or 0 without a callback.
  HostWord callHost(DspHostOpcode opcode, std::int32_t index = 0, std::int32_t value = 0, HostWord data = 0,
                    float fvalue = 0.0F);
  std::int32_t getSampleClock();
  // Pin at DSP index i. An index the host's count does not cover (a host
  // that holds fewer pins than described, or a failed pin array) gives an
  // inert pin that ignores updates and answers 0.
  DspPin& getPin(std::int32_t i) { return i >= 0 && i < pinCount_ ? pins_[static_cast<std::size_t>(i)] : inertPin_; }
  // The largest host pin count the frame makes an array for; a larger one is
  // treated as an allocation that failed.
  static constexpr std::int32_t kMostPins = 65536;
  // True once the host has set the block size with opcode 3.
  bool blockSizeKnown() const { return blockSizeKnown_; }
  // True while the instance waits for the answer to one of its own host
  // calls; the host may call into it again meanwhile.
  bool insideHostCall() const { return hostCallDepth_ > 0; }
  // The host's DAZ and FTZ choice for the dispatcher or event call being
  // handled (false outside one): the frame runs those calls without them
  // (float_environment.h), and a module that honours them does so itself.
  bool hostDenormalsAreZero() const { return entry_ != nullptr && entry_->hostDenormalsAreZero(); }
  bool hostFlushesToZero() const { return entry_ != nullptr && entry_->hostFlushesToZero(); }
  // How many DSP pins the host holds for this instance (0 before open or
  // when the pin array could not be made).
  std::int32_t pinCount() const { return pinCount_; }
  void setProcessFunction(const ProcessFunctionSlot& slot);
  ProcessFunctionSlot getProcessFunction() const { return processSlot_; }
  // Clears the 32 bytes of `record`, then asks getPinProperties.
  bool describePin(std::int32_t i, PinProperties* record);
  // Queues a DeferredCall for `operation` at `time` (host opcode 19). Only an
  // operation queued this way runs when its event comes back, once per
  // queueing; false when too many are pending to remember another.
  bool scheduleCall(std::int32_t time, DeferredOperation operation);
  void sendEvent(std::int32_t time, HostEventType type, std::int32_t param1, std::int32_t param2,
                 std::uintptr_t param3);

  // A process entry that asks the host to let the instance sleep (host
  // opcode 10) and does nothing else.
  static void QYM_CALL sleepProcess(void* instance, std::int32_t offset, std::int32_t count);
  // Installed at construction: returns at once.
  static void QYM_CALL emptyProcess(void* instance, std::int32_t offset, std::int32_t count);

 private:
  static HostWord QYM_CALL dispatcherEntry(void* record, std::int32_t opcode, std::int32_t index, std::int32_t value,
                                           HostWord data, float fvalue);
  static void QYM_CALL eventEntry(void* instance, HostEvent* event);
  void runDeferredCall(std::uintptr_t address);

  HostCallback callback_;
  DspModuleRecord record_{};
  float sampleRate_ = 44100.0F;
  std::int32_t blockSize_ = 1024;
  bool blockSizeKnown_ = false;
  std::int32_t hostCallDepth_ = 0;
  std::unique_ptr<DspPin[]> pins_;
  std::int32_t pinCount_ = 0;
  DspPin inertPin_;
  ProcessFunctionSlot processSlot_{&emptyProcess, {0, 0, 0}};
  // Opcode 13's answer; it lives as long as the instance.
  ProcessFunctionInfo processInfo_{1, 16, &processSlot_, 0};
  // The environment of the dispatcher or event call being handled; null
  // outside one and while the host's own code runs in one of our host calls.
  const EntryEnvironment* entry_ = nullptr;

  struct PendingCall {
    DeferredOperation operation = nullptr;
    std::uint32_t count = 0;
  };
  std::array<PendingCall, 8> pendingCalls_{};
};

}  // namespace qym
