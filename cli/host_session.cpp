#include "cli/host_session.h"

#include <cstring>

#include "cli/command_error.h"
#include "cli/pin_text.h"
#include "cli/value_text.h"

namespace qym::cli {

HostSession::HostSession(const host::ModuleLibrary& library, bool withDsp, host::DspOptions dspOptions)
    : session_(library, withDsp, dspOptions) {}

void HostSession::startUp(const std::map<std::int32_t, std::uint32_t>& settings, float rate, std::int32_t block) {
  session_.startUp(startValues(descriptions(), settings), rate, block);
}

void HostSession::change(const host::PinDescription& pin, std::uint32_t bits, PinStatus status) {
  if (!pin.onEditorSide() && (dsp() == nullptr || pin.dspIndex < 0)) {
    throw CommandError("pin " + pin.name + " has no audio-side instance to reach");
  }
  session_.change(pin, bits, status);
}

const host::PinDescription* HostSession::byDspIndex(std::int32_t index) const {
  for (const host::PinDescription& pin : descriptions()) {
    // Pins without a place on the audio side have a negative index, so without the second test a
    // call with index -1 could be matched to such a pin.
    if (pin.dspIndex == index && index >= 0) return &pin;
  }
  return nullptr;
}

const host::PinDescription* HostSession::byNumber(std::int32_t number) const {
  // The description number is used as the position in the vector, so the two have to agree.
  // Numbers out of range give null.
  if (number < 0 || static_cast<std::size_t>(number) >= descriptions().size()) return nullptr;
  return &descriptions()[static_cast<std::size_t>(number)];
}

void HostSession::enableTrace() {
  tracing_ = true;
  // The hooks capture `this`, so the session object must stay where it is once tracing is on.
  if (dsp() != nullptr) dsp()->onHostCall = [this](const host::HostCall& call) { traceDspCall(call); };
  gui().onHostCall = [this](const host::HostCall& call) { traceGuiCall(call); };
  session_.onAction = [this](const host::SessionAction& action) { traceSessionAction(action); };
}

void HostSession::traceAction(const std::string& call, const host::PinDescription* pin, const std::string& value,
                              const std::string& status) {
  // Does nothing until tracing is enabled, so callers need not ask first.
  if (!tracing_) return;
  TraceEntry entry;
  // Without an audio-side instance there is no clock to read, and the entry shows 0.
  entry.clock = dsp() != nullptr ? dsp()->clock() : 0;
  entry.side = "host";
  entry.call = call;
  entry.pin = pin != nullptr ? pinLabel(descriptions(), *pin) : "";
  entry.value = value;
  entry.status = status;
  trace_.push_back(entry);
}

void HostSession::traceSessionAction(const host::SessionAction& action) {
  using Kind = host::SessionAction::Kind;
  switch (action.kind) {
    case Kind::SetSampleRate:
      traceAction("set sample rate", nullptr, formatFloat(action.rate));
      if (tracing_) trace_.back().valueNumber = action.rate;
      break;
    case Kind::SetBlockSize:
      traceAction("set block size", nullptr, std::to_string(action.block));
      if (tracing_) trace_.back().valueNumber = action.block;
      break;
    case Kind::Open: traceAction("open", nullptr, ""); break;
    case Kind::Initialise:
      traceAction("initialise", nullptr, "true");
      if (tracing_) trace_.back().valueFlag = true;
      break;
    case Kind::Edit:
      traceAction("edit", action.pin, formatPinValue(*action.pin, action.bits));
      if (tracing_) trace_.back().valuePin = action.pin, trace_.back().valueBits = action.bits;
      break;
    case Kind::Update:
      traceAction("update", action.pin, formatPinValue(*action.pin, action.bits), toString(action.status));
      if (tracing_) trace_.back().valuePin = action.pin, trace_.back().valueBits = action.bits;
      break;
  }
}

void HostSession::traceDspCall(const host::HostCall& call) {
  TraceEntry entry;
  entry.clock = call.clock;
  entry.side = "dsp";
  entry.call = host::callName(call.side, call.opcode);
  if (entry.call == "opcode") entry.call += " " + std::to_string(call.opcode);
  const host::PinDescription* pin = byDspIndex(call.index);
  const std::string pinText = pin != nullptr ? pinLabel(descriptions(), *pin) : "#" + std::to_string(call.index);
  switch (static_cast<DspHostOpcode>(call.opcode)) {
    case DspHostOpcode::PinStatus:
      entry.pin = pinText;
      entry.value = pin != nullptr ? formatPinValue(*pin, call.pinBits) : std::to_string(call.pinBits);
      entry.valuePin = pin;
      entry.valueBits = call.pinBits;
      if (pin == nullptr) entry.valueNumber = call.pinBits;
      entry.status = toString(static_cast<PinStatus>(call.value));
      entry.time = std::to_string(static_cast<std::int32_t>(call.data));
      entry.timeNumber = static_cast<std::int32_t>(call.data);
      break;
    case DspHostOpcode::PinQuery:
    case DspHostOpcode::PinOp4:
    case DspHostOpcode::PinBuffer:
    case DspHostOpcode::BufferClock: entry.pin = pinText; break;
    case DspHostOpcode::SampleClock:
      entry.value = std::to_string(call.clock);
      entry.valueNumber = call.clock;
      break;
    case DspHostOpcode::PinCount:
      entry.value = std::to_string(dsp() != nullptr ? dsp()->pinCount() : 0);
      entry.valueNumber = dsp() != nullptr ? dsp()->pinCount() : 0;
      break;
    case DspHostOpcode::QueueEvent:
      if (call.event) {
        entry.value = "type " + std::to_string(call.event->type);
        entry.time = std::to_string(call.event->time);
        entry.timeNumber = call.event->time;
      }
      break;
    default: break;
  }
  trace_.push_back(entry);
}

void HostSession::traceGuiCall(const host::HostCall& call) {
  TraceEntry entry;
  entry.clock = dsp() != nullptr ? dsp()->clock() : 0;
  entry.side = "gui";
  entry.call = host::callName(call.side, call.opcode);
  const host::PinDescription* pin = byNumber(call.index);
  entry.pin = pin != nullptr ? pinLabel(descriptions(), *pin) : "#" + std::to_string(call.index);
  if (call.is(GuiHostOpcode::GetPinValue) && call.data != 0 && pin != nullptr) {
    // The module's 4 bytes still hold what the host wrote: this hook runs
    // inside the call.
    std::uint32_t bits = 0;
    std::memcpy(&bits, reinterpret_cast<const void*>(call.data), sizeof bits);
    entry.value = formatPinValue(*pin, bits);
    entry.valuePin = pin;
    entry.valueBits = bits;
  } else if (call.is(GuiHostOpcode::SetPinValue) && pin != nullptr) {
    entry.value = formatPinValue(*pin, call.pinBits);
    entry.valuePin = pin;
    entry.valueBits = call.pinBits;
  }
  trace_.push_back(entry);
}

}  // namespace qym::cli
