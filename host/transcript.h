// The record of every call a module instance made to our host, in order.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

#include "frame/abi.h"
#include "frame/dsp_record.h"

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
  // DSP opcode 0 (pin status): the pin's value as the host read it at the
  // call, by the pin's data type; GUI opcode 15 (set pin value): the value
  // the host stored. `pinBits` are the raw 4 bytes (float bits for floats).
  double pinValue = 0.0;
  std::uint32_t pinBits = 0;
  // DSP opcode 19: a copy of the queued event, which lived only for the call.
  std::optional<HostEvent> event;
};

// A value an output reported with host opcode 0: pin, value and time.
struct Sent {
  std::int32_t pin = 0;
  double value = 0.0;
  std::int32_t time = 0;
  std::int32_t status = 1;  // ChangedOnce unless said

  // Values compare as numbers, with NaN equal to NaN.
  friend bool operator==(const Sent& a, const Sent& b);
};

// A GUI-side pin write (host opcode 15) as the host stored it.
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
  std::vector<HostCall> withOpcode(std::int32_t opcode) const;
  std::size_t count(std::int32_t opcode) const;

  // DSP opcode 0 calls, decoded.
  std::vector<Sent> sent() const;
  // DSP opcode 0 calls for one pin.
  std::vector<Sent> sent(std::int32_t pin) const;
  // GUI opcode 15 calls, decoded.
  std::vector<Written> written() const;

 private:
  std::vector<HostCall> calls_;
};

std::ostream& operator<<(std::ostream& out, const HostCall& call);
std::ostream& operator<<(std::ostream& out, const Sent& sent);
std::ostream& operator<<(std::ostream& out, const Written& written);

}  // namespace qym::host
