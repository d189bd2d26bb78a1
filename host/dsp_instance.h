// Our host's side of one audio-side (DSP) instance: it creates the instance,
// answers its host calls, holds its pin values' bindings, Voltage buffers and
// the sample clock, and keeps a transcript of every call.
//
// Typical use in a test:
//   auto library = ModuleLibrary::load(modulePath("qym_math_f"));
//   DspInstance dsp(*library);
//   dsp.open();
//   dsp.setClock(1000);
//   dsp.setFloat(dsp.input("A"), 7.0F);
//   EXPECT_EQ(dsp.transcript().sent(dsp.output("C")).back(), (Sent{dsp.output("C"), 3.5, 1000}));
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "frame/dsp_record.h"
#include "frame/pin_properties.h"
#include "host/module_library.h"
#include "host/pin_description.h"
#include "host/transcript.h"

namespace qym::host {

struct DspOptions {
  // The pin count answered to DspHostOpcode::PinCount; -1: the descriptions that live
  // on the audio side.
  std::int32_t pinCount = -1;
  // Samples in each Voltage pin's buffer (the host hands out one buffer per
  // Voltage pin; the clock stays inside it).
  std::int32_t bufferSize = 4096;
  bool nullCallback = false;  // create the instance with no host callback
  std::uint32_t hostHandle = 0x51A7E;
};

class DspInstance {
 public:
  // makeModule(0, InstanceKind::Dsp, ...); throws std::runtime_error when it answers null.
  explicit DspInstance(const ModuleLibrary& library, DspOptions options = {});
  ~DspInstance();  // destroys the instance if it is still alive
  DspInstance(const DspInstance&) = delete;
  DspInstance& operator=(const DspInstance&) = delete;

  DspModuleRecord* record() const { return record_; }
  bool alive() const { return record_ != nullptr; }

  // A dispatcher call, made under the FPU guard; by number for opcodes the
  // instance does not know.
  HostWord dispatch(DspOpcode opcode, std::int32_t index = 0, std::int32_t value = 0, HostWord data = 0,
                    float fvalue = 0.0F) {
    return dispatch(static_cast<std::int32_t>(opcode), index, value, data, fvalue);
  }
  HostWord dispatch(std::int32_t opcode, std::int32_t index = 0, std::int32_t value = 0, HostWord data = 0,
                    float fvalue = 0.0F);
  // Reads the descriptions (GetPinProperties), binds every Voltage member to
  // its buffer and opens the instance (Open).
  void open();
  void setSampleRate(float rate) { dispatch(DspOpcode::SetSampleRate, 0, 0, 0, rate); }
  void setBlockSize(std::int32_t size) { dispatch(DspOpcode::SetBlockSize, 0, size); }
  // Close; the instance and its record are gone afterwards.
  void destroy();

  // The descriptions read through GetPinProperties, by description number.
  const std::vector<PinDescription>& descriptions() const { return descriptions_; }
  // Reads them now, without opening (open does it too).
  const std::vector<PinDescription>& readDescriptions();
  // The DSP index of the pin named `name` with direction `direction`; throws
  // std::out_of_range when there is none.
  std::int32_t pin(std::string_view name, PinDirection direction) const;
  std::int32_t input(std::string_view name) const { return pin(name, PinDirection::Input); }
  std::int32_t output(std::string_view name) const { return pin(name, PinDirection::Output); }
  std::int32_t parameter(std::string_view name) const { return pin(name, PinDirection::Parameter); }
  const PinDescription* descriptionOf(std::int32_t dspPin) const;
  std::int32_t pinCount() const { return pinCount_; }

  // The host writes an input's member, then sends a PinUpdate with `status`
  // at the current clock, as a host does when an upstream value changes.
  void setFloat(std::int32_t dspPin, float value, PinStatus status = PinStatus::ChangedOnce);
  void setInt(std::int32_t dspPin, std::int32_t value, PinStatus status = PinStatus::ChangedOnce);
  void setBool(std::int32_t dspPin, bool value, PinStatus status = PinStatus::ChangedOnce);
  void setEnum(std::int32_t dspPin, std::int16_t value, PinStatus status = PinStatus::ChangedOnce);
  // Writes the member only.
  void writeMember(std::int32_t dspPin, std::uint32_t bits);
  // Only the PinUpdate event (param3 = dspPin), any index and status allowed.
  void update(std::int32_t dspPin, std::int32_t status);
  void sendEvent(const HostEvent& event);
  // Sends back the events the module queued with DspHostOpcode::QueueEvent, then forgets them.
  void deliverQueuedEvents();

  // Member values, read as the pin's data type.
  float getFloat(std::int32_t dspPin) const;
  std::int32_t getInt(std::int32_t dspPin) const;
  bool getBool(std::int32_t dspPin) const;
  std::int16_t getEnum(std::int32_t dspPin) const;
  std::uint32_t memberBits(std::int32_t dspPin) const;

  // The sample clock answered to DspHostOpcode::SampleClock, and the clock
  // of element 0 of every buffer (DspHostOpcode::BufferClock).
  std::int32_t clock() const { return clock_; }
  void setClock(std::int32_t clock) { clock_ = clock; }
  std::int32_t bufferClock() const { return bufferClock_; }
  void setBufferClock(std::int32_t clock) { bufferClock_ = clock; }
  // The whole buffer of a Voltage pin (bufferSize samples).
  std::span<float> buffer(std::int32_t dspPin);
  // One call of the record's process entry, as given.
  void process(std::int32_t offset, std::int32_t count);
  // The host's usual step: process `count` samples at the clock's offset in
  // the buffers, then advance the clock. The offset plus count must fit the
  // buffers; `restartBuffers` moves the buffer clock to the clock first.
  void run(std::int32_t count);
  void restartBuffers() { bufferClock_ = clock_; }

  Transcript& transcript() { return transcript_; }
  const Transcript& transcript() const { return transcript_; }
  // Called for every host call after it is recorded and before it is
  // answered; a test raises changes from inside a module's own call here.
  std::function<void(const HostCall&)> onHostCall;
  // The answer to DspHostOpcode::PinQuery.
  HostWord queryAnswer = 0;

  // The host-side answer to a call from this instance (used by the callback).
  HostWord answer(std::int32_t opcode, std::int32_t index, std::int32_t value, HostWord data, float fvalue);

 private:
  const ModuleLibrary& library_;
  DspOptions options_;
  DspModuleRecord* record_ = nullptr;
  std::vector<PinDescription> descriptions_;
  std::vector<std::int32_t> dspToDescription_;  // DSP index -> description number
  std::int32_t pinCount_ = 0;
  std::vector<std::vector<float>> buffers_;  // per DSP index; empty unless Voltage
  std::int32_t clock_ = 0;
  std::int32_t bufferClock_ = 0;
  Transcript transcript_;
  std::vector<HostEvent> queued_;
};

}  // namespace qym::host
