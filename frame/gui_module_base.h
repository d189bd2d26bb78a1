// The base class of every editor-side (GUI) instance, and GuiPin, the
// accessor through which it reads and writes pin values held by the host.
//
// Host contract, in order:
//  1. `makeModule` constructs the instance; no host call happens.
//  2. GUI opcode 0 calls `initialise(index == 1)` once.
//  3. Opcode 7 reports a changed pin at any time after that; the host may
//     raise it again from inside the module's own pin writes, which module
//     classes drop with a busy flag.
//  4. Opcode 1 closes and destroys the instance; the record is gone with it.
// Pins are addressed by description number: every description counts,
// audio-only ones included. GUI-side calls into the instances of one module
// file that run on one thread share one GuiPin record; calls on different
// threads each have their own, so instances may be driven from several
// threads (one call at a time per instance).
#pragma once

#include <cstdint>

#include "abi.h"
#include "float_bits.h"
#include "float_environment.h"
#include "gui_record.h"
#include "pin_text.h"

namespace qym {

class GuiModuleBase;

// A pin number and the instance it belongs to; every operation is one host
// call and nothing is cached.
class GuiPin {
 public:
  GuiPin() = default;
  GuiPin(std::int32_t pinNumber, GuiModuleBase* owner) : number_(pinNumber), owner_(owner) {}

  std::int32_t number() const { return number_; }

  std::int32_t getInt() const;  // host opcode 14
  // Host opcode 14; the 4 bytes exactly as the host wrote them. getFloat is
  // the same value as a float, for code that does arithmetic on it.
  FloatBits getFloatBits() const;
  [[gnu::always_inline]] float getFloat() const { return getFloatBits().value(); }
  void setInt(std::int32_t v) const;  // host opcode 15, value = v, fvalue = 0
  void setFloat(float f) const;       // host opcode 15, value = 0, fvalue = f
  // A copy of the host's text (host opcode 7); empty when the host has none
  // or when the copy cannot be allocated. None of these operations throws.
  PinText<char> getText() const;
  // Host opcode 6 with the text's characters; an empty text (or null) is
  // passed as the address of an empty string, never null.
  void setText(const char* text) const;
  // Host opcode 17 twice: capacity first, then the text up to its first 0
  // unit. Empty when the host asks for no capacity or it cannot be met.
  PinText<char16_t> getWideText() const;

 private:
  friend class GuiModuleBase;
  std::int32_t number_ = 0;
  GuiModuleBase* owner_ = nullptr;
};

class GuiModuleBase {
 public:
  GuiModuleBase(HostCallback callback, std::uint32_t hostHandle);
  virtual ~GuiModuleBase();
  GuiModuleBase(const GuiModuleBase&) = delete;
  GuiModuleBase& operator=(const GuiModuleBase&) = delete;

  // The address `makeModule` hands to the host.
  GuiModuleRecord* record() { return &record_; }

  // Virtual operations in slot order; the bases do nothing unless said.
  virtual HostWord dispatch(std::int32_t opcode, std::int32_t index, std::int32_t value, HostWord data,
                            float fvalue);  // [editor side]
  virtual void initialise(bool flag);       // [editor side, opcode 0]
  virtual void close();                     // [editor side, opcode 1]
  virtual void onGuiOp2(std::int32_t index, HostWord data);
  virtual void onGuiOp3(HostWord data, std::uint32_t fvalueBits, std::int32_t index, std::int32_t value);
  virtual void onGuiOp4(HostWord data, std::uint32_t fvalueBits, std::int32_t index, std::int32_t value);
  virtual void onGuiOp5(HostWord data, std::uint32_t fvalueBits, std::int32_t index, std::int32_t value);
  virtual void onGuiOp8(HostWord data);
  virtual void onGuiOp9(HostWord data);
  virtual bool onGuiOp10();  // base: false
  virtual void onGuiOp11(std::int32_t index);
  virtual void onGuiOp12(std::int32_t index);
  virtual void onGuiOp6(std::int32_t value, std::int32_t index, HostWord data);
  // [editor side, after initialise] `pin` is made for this call alone: it is
  // not the shared accessor and `getPin` does not change it.
  virtual void onPinChanged(const GuiPin& pin);

  // The host's answer; 0 when the instance has no callback.
  HostWord callHost(GuiHostOpcode opcode, std::int32_t index = 0, std::int32_t value = 0, HostWord data = 0,
                    float fvalue = 0.0F);

  // The one accessor shared by every GUI instance of the module file on the
  // calling thread, set to pin i of this instance. Valid until the next
  // `getPin` by any instance on this thread: use it at once.
  GuiPin& getPin(std::int32_t i);
  std::int32_t getPinInt(std::int32_t i) { return getPin(i).getInt(); }
  void setPinInt(std::int32_t i, std::int32_t v) { getPin(i).setInt(v); }
  // Reads list pin i and keeps it inside 0 .. last, writing a clamped value
  // back; an in-range value is not written.
  std::int32_t clampListValue(std::int32_t i, std::int32_t last);

  // Host requests offered as plain operations; their answers come back unchanged.
  HostWord hostRequest8(std::int32_t index, std::int32_t value, HostWord data);
  HostWord hostRequest18(HostWord data);
  HostWord hostRequest19(HostWord data);
  bool hostRequest20(HostWord data);

 private:
  static HostWord QYM_CALL dispatcherEntry(void* record, std::int32_t opcode, std::int32_t index, std::int32_t value,
                                           HostWord data, float fvalue);

  HostCallback callback_;
  GuiModuleRecord record_{};
  // The environment of the dispatcher call being handled; null outside one
  // and while the host's own code runs in one of our host calls.
  const EntryEnvironment* entry_ = nullptr;
};

}  // namespace qym
