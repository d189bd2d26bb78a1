// Our host's side of one editor-side (GUI) instance: it holds the pin values
// (on this side they live in the host), answers the GUI host opcodes, keeps a
// transcript, and carries writes of AlsoOnDsp pins to a connected DSP
// instance as PinUpdates, the way the host links the two sides.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frame/gui_record.h"
#include "host/dsp_instance.h"
#include "host/module_library.h"
#include "host/pin_description.h"
#include "host/transcript.h"

namespace qym::host {

struct GuiOptions {
  // Raise GuiOpcode::PinChanged for a pin from inside the module's own write of it, as a
  // host that reports every change does (exercises the busy guards).
  bool notifyOnWrite = false;
  bool nullCallback = false;
  std::uint32_t hostHandle = 0x6E1;
};

class GuiInstance {
 public:
  // makeModule(0, InstanceKind::Gui, ...); the pin descriptions come from a short-lived DSP
  // instance of the same file, as a host reads them. Throws
  // std::runtime_error when makeModule answers null.
  explicit GuiInstance(const ModuleLibrary& library, GuiOptions options = {});
  ~GuiInstance();
  GuiInstance(const GuiInstance&) = delete;
  GuiInstance& operator=(const GuiInstance&) = delete;

  GuiModuleRecord* record() const { return record_; }
  bool alive() const { return record_ != nullptr; }
  const std::vector<PinDescription>& descriptions() const { return descriptions_; }
  // Description number of the pin named `name` with `direction`.
  std::int32_t pin(std::string_view name, PinDirection direction) const;

  // A dispatcher call, made under the FPU guard; by number for opcodes the
  // instance does not know.
  HostWord dispatch(GuiOpcode opcode, std::int32_t index = 0, std::int32_t value = 0, HostWord data = 0,
                    float fvalue = 0.0F) {
    return dispatch(static_cast<std::int32_t>(opcode), index, value, data, fvalue);
  }
  HostWord dispatch(std::int32_t opcode, std::int32_t index = 0, std::int32_t value = 0, HostWord data = 0,
                    float fvalue = 0.0F);
  void initialise(bool flag) { dispatch(GuiOpcode::Initialise, flag ? 1 : 0); }
  void notifyChanged(std::int32_t pin) { dispatch(GuiOpcode::PinChanged, pin); }
  void destroy();

  // Host-held values, by description number. set* changes the value
  // silently; edit* changes it and notifies the module (PinChanged), as a user
  // edit or an upstream connection does.
  void setInt(std::int32_t pin, std::int32_t value);
  void setFloat(std::int32_t pin, float value);
  void editInt(std::int32_t pin, std::int32_t value);
  void editFloat(std::int32_t pin, float value);
  std::int32_t getInt(std::int32_t pin) const;
  float getFloat(std::int32_t pin) const;
  std::uint32_t bits(std::int32_t pin) const;
  void setText(std::int32_t pin, std::string text);
  const std::string& text(std::int32_t pin) const;
  void setWideText(std::int32_t pin, std::u16string text);
  // Makes the first call of GuiHostOpcode::GetPinWideText answer exactly `answer` (by
  // default it answers the text's length plus one).
  void setWideCapacityAnswer(std::int32_t pin, std::int32_t answer);

  // Carries writes of AlsoOnDsp pins to `dsp`: after each outermost dispatch,
  // the DSP member is written and a ChangedOnce PinUpdate is sent.
  void connect(DspInstance& dsp) { dsp_ = &dsp; }

  Transcript& transcript() { return transcript_; }
  const Transcript& transcript() const { return transcript_; }
  // Called for every host call after it is recorded and answered.
  std::function<void(const HostCall&)> onHostCall;
  // Answer GuiHostOpcode::GetPinText with a null address.
  bool nullTextAnswer = false;
  // When set, supplies the 4 bytes answered to GuiHostOpcode::GetPinValue
  // in place of the held value, which it receives; the held value stays.
  std::function<std::uint32_t(std::int32_t pin, std::uint32_t held)> onPinRead;

  HostWord answer(std::int32_t opcode, std::int32_t index, std::int32_t value, HostWord data, float fvalue);

 private:
  struct PinState {
    std::uint32_t bits = 0;
    std::string text;
    std::u16string wideText;
    std::optional<std::int32_t> wideCapacityAnswer;  // none: length + 1
  };
  PinState* state(std::int32_t pin);
  const PinState* state(std::int32_t pin) const;
  void carryToDsp();

  const ModuleLibrary& library_;
  GuiOptions options_;
  GuiModuleRecord* record_ = nullptr;
  std::vector<PinDescription> descriptions_;
  std::vector<PinState> pins_;
  std::string textAnswer_;
  DspInstance* dsp_ = nullptr;
  std::vector<std::pair<std::int32_t, std::uint32_t>> toCarry_;  // (DSP index, bits)
  int dispatchDepth_ = 0;
  Transcript transcript_;
};

}  // namespace qym::host
