#include "cli/host_session.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "cli/value_text.h"

namespace qym::cli {
namespace {

bool onEditorSide(const host::PinDescription& pin) { return (pin.flags() & PinFlag::GuiSide) != 0; }

const char* dspCallName(std::int32_t opcode) {
  switch (opcode) {
    case 0: return "pin status";
    case 1: return "pin query";
    case 3: return "sample clock";
    case 4: return "pin opcode 4";
    case 7: return "pin buffer";
    case 8: return "buffer clock";
    case 10: return "sleep request";
    case 14: return "pin count";
    case 19: return "queue event";
    case 22: return "process changed";
    default: return "opcode";
  }
}

const char* guiCallName(std::int32_t opcode) {
  switch (opcode) {
    case 6: return "set text";
    case 7: return "get text";
    case 14: return "get value";
    case 15: return "set value";
    case 17: return "get wide text";
    default: return "request";
  }
}

}  // namespace

HostSession::HostSession(const host::ModuleLibrary& library, bool withDsp, host::DspOptions dspOptions) {
  gui_ = std::make_unique<host::GuiInstance>(library);
  descriptions_ = gui_->descriptions();
  if (withDsp) {
    dsp_ = std::make_unique<host::DspInstance>(library, dspOptions);
    dsp_->readDescriptions();
    gui_->connect(*dsp_);
  }
}

std::uint32_t HostSession::parseValue(const host::PinDescription& pin, const std::string& text) const {
  switch (pin.dataType()) {
    case PinDataType::Float:
    case PinDataType::Voltage: {
      const auto value = parseFloat(text);
      if (!value) throw CommandError("\"" + text + "\" is not a number for pin " + pin.name, 2);
      return std::bit_cast<std::uint32_t>(*value);
    }
    case PinDataType::Bool: {
      if (text == "true") return 1;
      if (text == "false") return 0;
      const auto value = parseInt(text);
      if (!value) throw CommandError("\"" + text + "\" is not true, false or a number for pin " + pin.name, 2);
      return static_cast<std::uint32_t>(*value);
    }
    case PinDataType::Enum: {
      const auto entries = host::listEntries(pin.listText);
      const auto value = parseListChoice(entries, text);
      if (!value) {
        throw CommandError("\"" + text + "\" is neither an entry of " + pin.name + " nor a number; the entries are: " +
                               joinTexts(entries, ", "),
                           2);
      }
      return static_cast<std::uint32_t>(*value);
    }
    default: {
      const auto value = parseInt(text);
      if (!value) throw CommandError("\"" + text + "\" is not an integer for pin " + pin.name, 2);
      return static_cast<std::uint32_t>(*value);
    }
  }
}

void HostSession::startUp(const std::map<std::int32_t, std::uint32_t>& settings, float rate, std::int32_t block) {
  auto startValue = [&](const host::PinDescription& pin) -> std::uint32_t {
    if (const auto found = settings.find(pin.number); found != settings.end()) return found->second;
    if (pin.properties.defaultValue == nullptr || pin.defaultValue.empty()) return 0;
    try {
      return parseValue(pin, pin.defaultValue);
    } catch (const CommandError&) {
      return 0;  // a default the host cannot read starts at zero
    }
  };

  if (dsp_) {
    traceAction("set sample rate", nullptr, formatFloat(rate));
    dsp_->setSampleRate(rate);
    traceAction("set block size", nullptr, std::to_string(block));
    dsp_->setBlockSize(block);
    traceAction("open", nullptr, "");
    dsp_->open();
  }
  for (const host::PinDescription& pin : descriptions_) {
    if (pin.dataType() == PinDataType::Float) {
      gui_->setFloat(pin.number, std::bit_cast<float>(startValue(pin)));
    } else {
      gui_->setInt(pin.number, static_cast<std::int32_t>(startValue(pin)));
    }
  }
  traceAction("initialise", nullptr, "true");
  gui_->initialise(true);
  if (!dsp_) return;
  for (const host::PinDescription& pin : descriptions_) {
    if (pin.dspIndex < 0 || onEditorSide(pin) || pin.direction() == PinDirection::Output) continue;
    change(pin, startValue(pin), PinStatus::Static);
  }
}

void HostSession::change(const host::PinDescription& pin, std::uint32_t bits, PinStatus status) {
  const std::string shown = formatPinValue(pin, bits);
  if (onEditorSide(pin)) {
    traceAction("edit", &pin, shown);
    if (pin.dataType() == PinDataType::Float) {
      gui_->editFloat(pin.number, std::bit_cast<float>(bits));
    } else {
      gui_->editInt(pin.number, static_cast<std::int32_t>(bits));
    }
    return;
  }
  if (!dsp_ || pin.dspIndex < 0) throw CommandError("pin " + pin.name + " has no audio-side instance to reach");
  traceAction("update", &pin, shown, toString(status));
  if (pin.dataType() == PinDataType::Voltage) {
    const std::span<float> buffer = dsp_->buffer(pin.dspIndex);
    std::fill(buffer.begin(), buffer.end(), std::bit_cast<float>(bits));
  } else {
    dsp_->writeMember(pin.dspIndex, bits);
  }
  dsp_->update(pin.dspIndex, static_cast<std::int32_t>(status));
}

std::uint32_t HostSession::value(const host::PinDescription& pin) {
  if (onEditorSide(pin) || !dsp_ || pin.dspIndex < 0) return gui_->bits(pin.number);
  if (pin.dataType() == PinDataType::Voltage) {
    const std::span<float> buffer = dsp_->buffer(pin.dspIndex);
    const std::int32_t at = dsp_->clock() - dsp_->bufferClock();
    if (buffer.empty() || at < 0 || static_cast<std::size_t>(at) >= buffer.size()) return 0;
    return std::bit_cast<std::uint32_t>(buffer[static_cast<std::size_t>(at)]);
  }
  return dsp_->memberBits(pin.dspIndex);
}

const host::PinDescription* HostSession::byDspIndex(std::int32_t index) const {
  for (const host::PinDescription& pin : descriptions_) {
    if (pin.dspIndex == index && index >= 0) return &pin;
  }
  return nullptr;
}

const host::PinDescription* HostSession::byNumber(std::int32_t number) const {
  if (number < 0 || static_cast<std::size_t>(number) >= descriptions_.size()) return nullptr;
  return &descriptions_[static_cast<std::size_t>(number)];
}

void HostSession::enableTrace() {
  tracing_ = true;
  if (dsp_) dsp_->onHostCall = [this](const host::HostCall& call) { traceDspCall(call); };
  gui_->onHostCall = [this](const host::HostCall& call) { traceGuiCall(call); };
}

void HostSession::traceAction(const std::string& call, const host::PinDescription* pin, const std::string& value,
                              const std::string& status) {
  if (!tracing_) return;
  TraceEntry entry;
  entry.clock = dsp_ ? dsp_->clock() : 0;
  entry.side = "host";
  entry.call = call;
  entry.pin = pin != nullptr ? pinLabel(descriptions_, *pin) : "";
  entry.value = value;
  entry.status = status;
  trace_.push_back(entry);
}

void HostSession::traceDspCall(const host::HostCall& call) {
  TraceEntry entry;
  entry.clock = call.clock;
  entry.side = "dsp";
  entry.call = dspCallName(call.opcode);
  if (entry.call == "opcode") entry.call += " " + std::to_string(call.opcode);
  const host::PinDescription* pin = byDspIndex(call.index);
  switch (call.opcode) {
    case 0:
      entry.pin = pin != nullptr ? pinLabel(descriptions_, *pin) : "#" + std::to_string(call.index);
      entry.value = pin != nullptr ? formatPinValue(*pin, call.pinBits) : std::to_string(call.pinBits);
      entry.status = toString(static_cast<PinStatus>(call.value));
      entry.time = std::to_string(static_cast<std::int32_t>(call.data));
      break;
    case 1:
    case 4:
    case 7:
    case 8:
      entry.pin = pin != nullptr ? pinLabel(descriptions_, *pin) : "#" + std::to_string(call.index);
      break;
    case 3:
      entry.value = std::to_string(call.clock);
      break;
    case 14:
      entry.value = std::to_string(dsp_ ? dsp_->pinCount() : 0);
      break;
    case 19:
      if (call.event) {
        entry.value = "type " + std::to_string(call.event->type);
        entry.time = std::to_string(call.event->time);
      }
      break;
    default:
      break;
  }
  trace_.push_back(entry);
}

void HostSession::traceGuiCall(const host::HostCall& call) {
  TraceEntry entry;
  entry.clock = dsp_ ? dsp_->clock() : 0;
  entry.side = "gui";
  entry.call = guiCallName(call.opcode);
  const host::PinDescription* pin = byNumber(call.index);
  entry.pin = pin != nullptr ? pinLabel(descriptions_, *pin) : "#" + std::to_string(call.index);
  if (call.opcode == 14 && call.data != 0 && pin != nullptr) {
    // The module's 4 bytes still hold what the host wrote: this hook runs
    // inside the call.
    std::uint32_t bits = 0;
    std::memcpy(&bits, reinterpret_cast<const void*>(call.data), sizeof bits);
    entry.value = formatPinValue(*pin, bits);
  } else if (call.opcode == 15 && pin != nullptr) {
    entry.value = formatPinValue(*pin, call.pinBits);
  }
  trace_.push_back(entry);
}

}  // namespace qym::cli
