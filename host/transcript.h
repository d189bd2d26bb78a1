// The record of every call a module instance made to our host, in order.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "frame/abi.h"
#include "frame/dsp_record.h"
#include "frame/gui_record.h"

namespace qym::host {

enum class Side { Dsp, Gui };

struct HostCall {
  Side side = Side::Dsp;
  std::int32_t opcode = 0;
  std::int32_t index = 0;
  std::int32_t value = 0;
  HostWord data = 0;
  float fvalue = 0.0F;
  std::int32_t clock = 0;  // the host's sample clock when the call came
  // DspHostOpcode::PinStatus: the pin's value as the host read it at the
  // call, by the pin's data type; GuiHostOpcode::SetPinValue: the value the
  // host stored. `pinBits` are the raw 4 bytes (float bits for floats).
  double pinValue = 0.0;
  std::uint32_t pinBits = 0;
  // DspHostOpcode::QueueEvent: a copy of the queued event, which lived only for the call.
  std::optional<HostEvent> event;

  bool is(DspHostOpcode dspOpcode) const { return side == Side::Dsp && opcode == static_cast<std::int32_t>(dspOpcode); }
  bool is(GuiHostOpcode guiOpcode) const { return side == Side::Gui && opcode == static_cast<std::int32_t>(guiOpcode); }
};

// A value an output reported with DspHostOpcode::PinStatus: pin, value and time.
struct Sent {
  std::int32_t pin = 0;
  double value = 0.0;
  std::int32_t time = 0;
  std::int32_t status = 1;  // ChangedOnce unless said

  // Values compare as numbers, with NaN equal to NaN.
  friend bool operator==(const Sent& a, const Sent& b);
};

// A GUI-side pin write (GuiHostOpcode::SetPinValue) as the host stored it.
struct Written {
  std::int32_t pin = 0;
  double value = 0.0;

  friend bool operator==(const Written& a, const Written& b);
};

class Transcript {
 public:
  void add(const HostCall& call) { calls_.push_back(call); }
  void clear() { calls_.clear(); }
  const std::vector<HostCall>& calls() const { return calls_; }
  // By opcode number, whichever side made the call.
  std::vector<HostCall> withOpcode(std::int32_t opcode) const;
  std::size_t count(std::int32_t opcode) const;
  std::vector<HostCall> withOpcode(DspHostOpcode opcode) const;
  std::vector<HostCall> withOpcode(GuiHostOpcode opcode) const;
  std::size_t count(DspHostOpcode opcode) const;
  std::size_t count(GuiHostOpcode opcode) const;

  // DspHostOpcode::PinStatus calls, decoded.
  std::vector<Sent> sent() const;
  // The same for one pin.
  std::vector<Sent> sent(std::int32_t pin) const;
  // GuiHostOpcode::SetPinValue calls, decoded.
  std::vector<Written> written() const;

 private:
  std::vector<HostCall> calls_;
};

// Host calls as text, made here only. The name of the call ("pin status",
// "set value"; "opcode" and "request" for calls our host does not name).
const char* callName(Side side, std::int32_t opcode);
// Every field the module chose (floats by their bits), without the clock:
// two runs that made the same calls give the same texts.
std::string exactText(const HostCall& call);
// For test failures: every field, floats as numbers.
std::ostream& operator<<(std::ostream& out, const HostCall& call);
std::ostream& operator<<(std::ostream& out, const Sent& sent);
std::ostream& operator<<(std::ostream& out, const Written& written);

}  // namespace qym::host
