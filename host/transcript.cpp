#include "host/transcript.h"

#include <cmath>
#include <ostream>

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

std::vector<Sent> Transcript::sent() const {
  std::vector<Sent> out;
  for (const HostCall& call : calls_) {
    if (call.side == Side::Dsp && call.opcode == 0) {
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
    if (call.side == Side::Gui && call.opcode == 15) out.push_back({call.index, call.pinValue});
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const HostCall& call) {
  out << (call.side == Side::Dsp ? "dsp" : "gui") << " opcode " << call.opcode << " index " << call.index
      << " value " << call.value << " data " << call.data << " fvalue " << call.fvalue << " clock "
      << call.clock;
  if ((call.side == Side::Dsp && call.opcode == 0) || (call.side == Side::Gui && call.opcode == 15)) {
    out << " pin value " << call.pinValue;
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const Sent& sent) {
  return out << "{pin " << sent.pin << ", value " << sent.value << ", time " << sent.time << ", status "
             << sent.status << "}";
}

std::ostream& operator<<(std::ostream& out, const Written& written) {
  return out << "{pin " << written.pin << ", value " << written.value << "}";
}

}  // namespace qym::host
