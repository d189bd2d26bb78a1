/*
 * Plays the host for one editor-side instance: pin values live here, and the module reads and
 * writes them through host calls. A dispatch enters the module, whose calls come back through
 * hostCallback into answer, possibly nesting further dispatches. Writes meant for the audio side
 * are queued meanwhile and carried over once the outermost dispatch has returned. Close ends the
 * instance, and a later dispatch throws.
 */
#include "host/gui_instance.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "host/fpu_environment.h"
#include "host/host_callback.h"

namespace qym::host {

GuiInstance::GuiInstance(const ModuleLibrary& library, GuiOptions options) : library_(library), options_(options) {
  {
    // The host learns the pins from an audio-side instance of the same file,
    // gone again before the editor-side instance is made.
    DspInstance describer(library_);
    descriptions_ = describer.readDescriptions();
  }
  // One state per description, in the same order: answer checks an index against pins_ and then
  // uses it on descriptions_ too.
  pins_.resize(descriptions_.size());
  void* const record = library_.makeModule()(0, static_cast<std::int32_t>(InstanceKind::Gui),
                                             options_.nullCallback ? nullptr : &hostCallback, options_.hostHandle);
  if (record == nullptr) throw std::runtime_error("makeModule answered null for a GUI instance");
  record_ = static_cast<GuiModuleRecord*>(record);
  // The record's address is the key hostCallback looks up, so a host call can be answered only
  // from here on.
  registerRecord(record_, this);
}

GuiInstance::~GuiInstance() {
  if (alive()) destroy();
}

// Name and direction must both match, so an input and an output may share a name; among full
// duplicates the first wins.
std::int32_t GuiInstance::pin(std::string_view name, PinDirection direction) const {
  for (const PinDescription& description : descriptions_) {
    if (description.name == name && description.direction() == direction) return description.number;
  }
  throw std::out_of_range("no pin named " + std::string(name));
}

HostWord GuiInstance::dispatch(std::int32_t opcode, std::int32_t index, std::int32_t value, HostWord data,
                               float fvalue) {
  if (!alive()) throw std::logic_error("dispatch to a destroyed GUI instance");
  // Kept locally because a nested Close, sent from a host call, sets record_ to null while this
  // call is still running.
  GuiModuleRecord* const record = record_;
  HostWord result = 0;
  ++dispatchDepth_;
  {
    // Checked as soon as the module returns, before the host does anything.
    FpuCallGuard guard("the GUI dispatcher");
    result = record->dispatcher(record, opcode, index, value, data, fvalue);
  }
  --dispatchDepth_;
  // Unregistered only after the module returns, so host calls it makes while closing still find
  // this instance.
  if (opcode == static_cast<std::int32_t>(GuiOpcode::Close)) {
    unregisterRecord(record, this);
    record_ = nullptr;
  }
  // A nested dispatch leaves its writes queued: at depth 2 it returns to 1 and carries nothing,
  // and the outer one reaches 0 and carries them all.
  if (dispatchDepth_ == 0) carryToDsp();
  return result;
}

void GuiInstance::destroy() { dispatch(GuiOpcode::Close); }

// Null for an index outside the pins, which setters then ignore and getters answer with 0 or an
// empty text.
GuiInstance::PinState* GuiInstance::state(std::int32_t pin) {
  if (pin < 0 || static_cast<std::size_t>(pin) >= pins_.size()) return nullptr;
  return &pins_[static_cast<std::size_t>(pin)];
}

const GuiInstance::PinState* GuiInstance::state(std::int32_t pin) const {
  if (pin < 0 || static_cast<std::size_t>(pin) >= pins_.size()) return nullptr;
  return &pins_[static_cast<std::size_t>(pin)];
}

void GuiInstance::setInt(std::int32_t pin, std::int32_t value) {
  if (PinState* s = state(pin)) s->bits = static_cast<std::uint32_t>(value);
}

void GuiInstance::setFloat(std::int32_t pin, float value) {
  // Stores the bit pattern, not a converted number: 1.0F is held as 0x3F800000.
  if (PinState* s = state(pin)) s->bits = std::bit_cast<std::uint32_t>(value);
}

void GuiInstance::editInt(std::int32_t pin, std::int32_t value) {
  // Stored before the notification, so a module that reads the pin while handling PinChanged gets
  // the new value.
  setInt(pin, value);
  notifyChanged(pin);
}

void GuiInstance::editFloat(std::int32_t pin, float value) {
  setFloat(pin, value);
  notifyChanged(pin);
}

std::uint32_t GuiInstance::bits(std::int32_t pin) const {
  const PinState* s = state(pin);
  return s == nullptr ? 0 : s->bits;
}

std::int32_t GuiInstance::getInt(std::int32_t pin) const { return static_cast<std::int32_t>(bits(pin)); }
float GuiInstance::getFloat(std::int32_t pin) const { return std::bit_cast<float>(bits(pin)); }

void GuiInstance::setText(std::int32_t pin, std::string text) {
  if (PinState* s = state(pin)) s->text = std::move(text);
}

const std::string& GuiInstance::text(std::int32_t pin) const {
  static const std::string empty;
  const PinState* s = state(pin);
  return s == nullptr ? empty : s->text;
}

void GuiInstance::setWideText(std::int32_t pin, std::u16string text) {
  if (PinState* s = state(pin)) s->wideText = std::move(text);
}

void GuiInstance::setWideCapacityAnswer(std::int32_t pin, std::int32_t answer) {
  // Changes only the answer to the capacity query; copying still goes by the real text length.
  if (PinState* s = state(pin)) s->wideCapacityAnswer = answer;
}

void GuiInstance::carryToDsp() {
  if (dsp_ == nullptr || !dsp_->alive()) {
    // Without a live DSP instance the queued writes are dropped, not kept for a later connect.
    toCarry_.clear();
    return;
  }
  std::vector<std::pair<std::int32_t, std::uint32_t>> carried;
  // Emptied by swap first, so writes queued while the DSP instance is being updated land in a
  // fresh list and cannot disturb this loop.
  carried.swap(toCarry_);
  for (const auto& [dspIndex, bits] : carried) {
    // The member goes first, so the module finds the new value when the update arrives. Repeated
    // writes of one pin are each sent, in order.
    dsp_->writeMember(dspIndex, bits);
    dsp_->update(dspIndex, static_cast<std::int32_t>(PinStatus::ChangedOnce));
  }
}

// Works out the result first, then records the call, runs onHostCall and last raises the optional
// PinChanged, so the transcript entry already holds the pin value written.
HostWord GuiInstance::answer(std::int32_t opcode, std::int32_t index, std::int32_t value, HostWord data, float fvalue) {
  HostCall call;
  call.side = Side::Gui;
  call.opcode = opcode;
  call.index = index;
  call.value = value;
  call.data = data;
  call.fvalue = fvalue;
  call.clock = dsp_ != nullptr ? dsp_->clock() : 0;
  PinState* pinState = state(index);
  const PinDescription* description = pinState == nullptr ? nullptr : &descriptions_[static_cast<std::size_t>(index)];
  HostWord result = 0;

  const auto named = static_cast<GuiHostOpcode>(opcode);
  switch (named) {
    case GuiHostOpcode::SetPinText:
      if (pinState != nullptr && data != 0) pinState->text = reinterpret_cast<const char*>(data);
      break;
    case GuiHostOpcode::GetPinText:  // valid until the next call
      // Copied into a member so that the address handed out outlives this call and later changes
      // of the pin's text.
      textAnswer_ = pinState == nullptr ? std::string{} : pinState->text;
      result = nullTextAnswer ? 0 : reinterpret_cast<HostWord>(textAnswer_.c_str());
      break;
    // Requests whose meaning is the host's: answered as a host that passes
    // them through does, so that a module sees what it gave come back.
    case GuiHostOpcode::Request8:
    case GuiHostOpcode::Request18:
    case GuiHostOpcode::Request19: result = data; break;
    case GuiHostOpcode::Request20: result = data != 0 ? 1 : 0; break;
    case GuiHostOpcode::GetPinValue:  // into 4 bytes
      if (data != 0) {
        std::uint32_t bits = pinState == nullptr ? 0 : pinState->bits;
        // The hook also runs for an unknown pin, with 0 as the held value.
        if (onPinRead) bits = onPinRead(index, bits);
        std::memcpy(reinterpret_cast<void*>(data), &bits, sizeof bits);
      }
      break;
    case GuiHostOpcode::SetPinValue:  // a Float pin takes fvalue, every other type value
      if (pinState != nullptr) {
        const bool isFloat = description->dataType() == PinDataType::Float;
        pinState->bits = isFloat ? std::bit_cast<std::uint32_t>(fvalue) : static_cast<std::uint32_t>(value);
        call.pinBits = pinState->bits;
        call.pinValue = isFloat ? static_cast<double>(fvalue) : static_cast<double>(value);
        // Queued by DSP index, not description number; a negative index means there is no DSP pin
        // to write.
        if ((description->flags() & PinFlag::AlsoOnDsp) != 0 && description->dspIndex >= 0) {
          toCarry_.emplace_back(description->dspIndex, pinState->bits);
        }
      } else {
        call.pinValue = static_cast<double>(value);
      }
      break;
    case GuiHostOpcode::GetPinWideText:  // capacity first, then the text
      if (pinState != nullptr) {
        // Counts the terminator: a text of 3 units needs 4.
        const auto needed = static_cast<std::int32_t>(pinState->wideText.size() + 1);
        if (value == 0 && data == 0) {
          result = pinState->wideCapacityAnswer.value_or(needed);
        } else if (data != 0 && value > 0) {
          auto* out = reinterpret_cast<char16_t*>(data);
          const auto units = std::min<std::size_t>(static_cast<std::size_t>(value), pinState->wideText.size());
          std::memcpy(out, pinState->wideText.data(), units * sizeof(char16_t));
          // Terminated only if room is left: "abc" with capacity 4 gets its terminator at out[3],
          // while capacity 2 receives just "ab".
          if (units < static_cast<std::size_t>(value)) out[units] = u'\0';
        }
      }
      break;
    default: break;
  }

  transcript_.add(call);
  if (onHostCall) onHostCall(call);
  // Checks alive again because onHostCall may have destroyed the instance, and dispatch would then
  // throw.
  if (named == GuiHostOpcode::SetPinValue && options_.notifyOnWrite && alive()) notifyChanged(index);
  return result;
}

}  // namespace qym::host
