// One module run as a host runs it: the audio-side and the editor-side
// instance, linked so that writes of AlsoOnDsp pins reach the audio side,
// started the way a host starts a patch, and optionally traced.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/module_shape.h"
#include "host/dsp_instance.h"
#include "host/gui_instance.h"

namespace qym::cli {

struct TraceEntry {
  std::int32_t clock = 0;
  std::string side;  // "host", "dsp", "gui"
  std::string call, pin, value, status, time;
};

class HostSession {
 public:
  // `withDsp`: also create the audio-side instance (the editor-side modules
  // need none to compute).
  HostSession(const host::ModuleLibrary& library, bool withDsp, host::DspOptions dspOptions = {});

  const std::vector<host::PinDescription>& descriptions() const { return descriptions_; }
  host::GuiInstance& gui() { return *gui_; }
  host::DspInstance* dsp() { return dsp_.get(); }

  // Start-up: the audio side gets rate and block size and is opened; every
  // value the host holds starts from its default text or from `settings`
  // (by description number); the editor side is initialised with flag true
  // (the host restored its values); then every audio-side input and
  // parameter that the editor side does not carry gets one Static update,
  // in DSP order.
  void startUp(const std::map<std::int32_t, std::uint32_t>& settings, float rate, std::int32_t block);

  // A change as an upstream connection or the user makes it: an editor-side
  // pin through the host's store and GUI opcode 7; an audio-side pin in its
  // member (a Voltage pin: its whole buffer) and a PinUpdate with `status`.
  void change(const host::PinDescription& pin, std::uint32_t bits, PinStatus status = PinStatus::ChangedOnce);

  // The pin's value now: the host's store on the editor side, the member on
  // the audio side (a Voltage pin: its sample at the clock).
  std::uint32_t value(const host::PinDescription& pin);

  // The bits of a value typed for `pin` (a number, or a list entry).
  std::uint32_t parseValue(const host::PinDescription& pin, const std::string& text) const;

  // Records every host call of both instances and every host action from
  // now on.
  void enableTrace();
  void traceAction(const std::string& call, const host::PinDescription* pin, const std::string& value,
                   const std::string& status = "");
  const std::vector<TraceEntry>& trace() const { return trace_; }

 private:
  void traceDspCall(const host::HostCall& call);
  void traceGuiCall(const host::HostCall& call);
  const host::PinDescription* byDspIndex(std::int32_t index) const;
  const host::PinDescription* byNumber(std::int32_t number) const;

  std::vector<host::PinDescription> descriptions_;
  std::unique_ptr<host::DspInstance> dsp_;
  std::unique_ptr<host::GuiInstance> gui_;
  bool tracing_ = false;
  std::vector<TraceEntry> trace_;
};

}  // namespace qym::cli
