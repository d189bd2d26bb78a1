#include "host/transcript.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <ostream>
#include <sstream>

namespace qym::host {
namespace {

bool sameValue(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

bool operator==(const Sent& a, const Sent& b) {
  return a.pin == b.pin && sameValue(a.value, b.value) && a.time == b.time && a.status == b.status;
}

bool operator==(const Written& a, const Written& b) { return a.pin == b.pin && sameValue(a.value, b.value); }

std::vector<HostCall> Transcript::withOpcode(std::int32_t opcode) const {
  std::vector<HostCall> out;
  for (const HostCall& call : calls_) {
    if (call.opcode == opcode) out.push_back(call);
  }
  return out;
}

std::size_t Transcript::count(std::int32_t opcode) const {
  std::size_t n = 0;
  for (const HostCall& call : calls_) n += call.opcode == opcode ? 1 : 0;
  return n;
}

std::vector<HostCall> Transcript::withOpcode(DspHostOpcode opcode) const {
  std::vector<HostCall> out;
  for (const HostCall& call : calls_) {
    if (call.is(opcode)) out.push_back(call);
  }
  return out;
}

std::vector<HostCall> Transcript::withOpcode(GuiHostOpcode opcode) const {
  std::vector<HostCall> out;
  for (const HostCall& call : calls_) {
    if (call.is(opcode)) out.push_back(call);
  }
  return out;
}

std::size_t Transcript::count(DspHostOpcode opcode) const {
  return static_cast<std::size_t>(
      std::count_if(calls_.begin(), calls_.end(), [&](const HostCall& call) { return call.is(opcode); }));
}

std::size_t Transcript::count(GuiHostOpcode opcode) const {
  return static_cast<std::size_t>(
      std::count_if(calls_.begin(), calls_.end(), [&](const HostCall& call) { return call.is(opcode); }));
}

std::vector<Sent> Transcript::sent() const {
  std::vector<Sent> out;
  for (const HostCall& call : calls_) {
    if (call.is(DspHostOpcode::PinStatus)) {
      out.push_back({call.index, call.pinValue, static_cast<std::int32_t>(call.data), call.value});
    }
  }
  return out;
}

std::vector<Sent> Transcript::sent(std::int32_t pin) const {
  std::vector<Sent> out;
  for (const Sent& s : sent()) {
    if (s.pin == pin) out.push_back(s);
  }
  return out;
}

std::vector<Written> Transcript::written() const {
  std::vector<Written> out;
  for (const HostCall& call : calls_) {
    if (call.is(GuiHostOpcode::SetPinValue)) out.push_back({call.index, call.pinValue});
  }
  return out;
}

const char* callName(Side side, std::int32_t opcode) {
  if (side == Side::Dsp) {
    switch (static_cast<DspHostOpcode>(opcode)) {
      case DspHostOpcode::PinStatus: return "pin status";
      case DspHostOpcode::PinQuery: return "pin query";
      case DspHostOpcode::SampleClock: return "sample clock";
      case DspHostOpcode::PinOp4: return "pin opcode 4";
      case DspHostOpcode::PinBuffer: return "pin buffer";
      case DspHostOpcode::BufferClock: return "buffer clock";
      case DspHostOpcode::SleepRequest: return "sleep request";
      case DspHostOpcode::PinCount: return "pin count";
      case DspHostOpcode::QueueEvent: return "queue event";
      case DspHostOpcode::ProcessFunctionChanged: return "process changed";
    }
    return "opcode";
  }
  switch (static_cast<GuiHostOpcode>(opcode)) {
    case GuiHostOpcode::SetPinText: return "set text";
    case GuiHostOpcode::GetPinText: return "get text";
    case GuiHostOpcode::GetPinValue: return "get value";
    case GuiHostOpcode::SetPinValue: return "set value";
    case GuiHostOpcode::GetPinWideText: return "get wide text";
    default: return "request";
  }
}

std::string exactText(const HostCall& call) {
  auto hex = [](std::uint32_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
  };
  std::ostringstream out;
  out << (call.side == Side::Dsp ? "dsp" : "gui") << " opcode " << call.opcode << " index " << call.index << " value "
      << call.value << " fvalue " << hex(std::bit_cast<std::uint32_t>(call.fvalue));
  // Only these calls pass a number in `data`; the others pass an address,
  // which differs from run to run.
  if (call.is(DspHostOpcode::PinStatus) || call.is(DspHostOpcode::PinOp4)) out << " data " << call.data;
  if (call.is(DspHostOpcode::PinStatus) || call.is(GuiHostOpcode::SetPinValue))
    out << " pin value " << hex(call.pinBits);
  if (call.event) {
    out << " event time " << call.event->time << " type " << call.event->type << " param1 " << call.event->param1
        << " param2 " << call.event->param2;
  }
  return out.str();
}

std::ostream& operator<<(std::ostream& out, const HostCall& call) {
  out << (call.side == Side::Dsp ? "dsp" : "gui") << " opcode " << call.opcode << " index " << call.index << " value "
      << call.value << " data " << call.data << " fvalue " << call.fvalue << " clock " << call.clock;
  if (call.is(DspHostOpcode::PinStatus) || call.is(GuiHostOpcode::SetPinValue)) {
    out << " pin value " << call.pinValue;
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const Sent& sent) {
  return out << "{pin " << sent.pin << ", value " << sent.value << ", time " << sent.time << ", status " << sent.status
             << "}";
}

std::ostream& operator<<(std::ostream& out, const Written& written) {
  return out << "{pin " << written.pin << ", value " << written.value << "}";
}

}  // namespace qym::host
