// One module run as a host runs it: the audio-side and the editor-side
// instance, linked so that writes of AlsoOnDsp pins reach the audio side,
// started the way a host starts a patch, and changed the way upstream
// connections and users change it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "frame/pin_properties.h"
#include "host/dsp_instance.h"
#include "host/gui_instance.h"
#include "host/module_library.h"
#include "host/pin_description.h"

namespace qym::host {

// What the session is about to do to the module, for a trace.
struct SessionAction {
  enum class Kind { SetSampleRate, SetBlockSize, Open, Initialise, Edit, Update };
  Kind kind = Kind::Open;
  const PinDescription* pin = nullptr;        // Edit, Update
  std::uint32_t bits = 0;                     // Edit, Update: the value
  PinStatus status = PinStatus::ChangedOnce;  // Update
  float rate = 0.0F;                          // SetSampleRate
  std::int32_t block = 0;                     // SetBlockSize
};

class ModuleSession {
 public:
  // `withDsp`: also create the audio-side instance (the editor-side modules
  // need none to compute).
  ModuleSession(const ModuleLibrary& library, bool withDsp, DspOptions dspOptions = {});

  const std::vector<PinDescription>& descriptions() const { return descriptions_; }
  GuiInstance& gui() { return *gui_; }
  DspInstance* dsp() { return dsp_.get(); }

  // Start-up: the audio side gets rate and block size and is opened; every
  // value the host holds starts from `startValues` (one per description, by
  // description number); the editor side is initialised with flag true (the
  // host restored its values); then every audio-side input and parameter
  // that the editor side does not carry gets one Static update, in DSP order.
  void startUp(std::span<const std::uint32_t> startValues, float rate, std::int32_t block);

  // A change as an upstream connection or the user makes it: an editor-side
  // pin through the host's store and GuiOpcode::PinChanged; an audio-side
  // pin in its member (a Voltage pin: its whole buffer) and a PinUpdate with
  // `status`. Throws std::runtime_error for an audio-side pin when there is
  // no audio-side instance.
  void change(const PinDescription& pin, std::uint32_t bits, PinStatus status = PinStatus::ChangedOnce);

  // The pin's value now: the host's store on the editor side, the member on
  // the audio side (a Voltage pin: its sample at the clock).
  std::uint32_t value(const PinDescription& pin);

  // Told of every action before it is taken.
  std::function<void(const SessionAction&)> onAction;

 private:
  void tell(const SessionAction& action) {
    if (onAction) onAction(action);
  }

  std::vector<PinDescription> descriptions_;
  std::unique_ptr<DspInstance> dsp_;
  std::unique_ptr<GuiInstance> gui_;
};

}  // namespace qym::host
