// A module run by a qymhost command: the host's session (host/module_session.h)
// started from the default texts and the user's settings, optionally traced.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/module_session.h"

namespace qym::cli {

struct TraceEntry {
  std::int32_t clock = 0;
  std::string side;  // "host", "dsp", "gui"
  std::string call, pin, value, status, time;
  // The value and the time as their types have them, for JSON: a pin's
  // value (its 32 bits, read as the pin's type), else a number or a flag.
  const host::PinDescription* valuePin = nullptr;
  std::uint32_t valueBits = 0;
  std::optional<double> valueNumber;
  std::optional<bool> valueFlag;
  std::optional<std::int64_t> timeNumber;
};

class HostSession {
 public:
  // `withDsp`: also create the audio-side instance (the editor-side modules
  // need none to compute).
  HostSession(const host::ModuleLibrary& library, bool withDsp, host::DspOptions dspOptions = {});

  const std::vector<host::PinDescription>& descriptions() const { return session_.descriptions(); }
  host::GuiInstance& gui() { return session_.gui(); }
  host::DspInstance* dsp() { return session_.dsp(); }

  // The host's start-up, every value from `settings` (by description
  // number) or else from its default text.
  void startUp(const std::map<std::int32_t, std::uint32_t>& settings, float rate, std::int32_t block);

  // host::ModuleSession::change; a CommandError for an audio-side pin when
  // there is no audio-side instance.
  void change(const host::PinDescription& pin, std::uint32_t bits, PinStatus status = PinStatus::ChangedOnce);
  std::uint32_t value(const host::PinDescription& pin) { return session_.value(pin); }

  // Records every host call of both instances and every host action from
  // now on.
  void enableTrace();
  void traceAction(const std::string& call, const host::PinDescription* pin, const std::string& value,
                   const std::string& status = "");
  const std::vector<TraceEntry>& trace() const { return trace_; }

 private:
  void traceSessionAction(const host::SessionAction& action);
  void traceDspCall(const host::HostCall& call);
  void traceGuiCall(const host::HostCall& call);
  const host::PinDescription* byDspIndex(std::int32_t index) const;
  const host::PinDescription* byNumber(std::int32_t number) const;

  host::ModuleSession session_;
  bool tracing_ = false;
  std::vector<TraceEntry> trace_;
};

}  // namespace qym::cli
