/*
 * Plays the host for one DSP instance of a module: creates it, reads its pins, supplies its
 * buffers and clock, and answers its calls. The order is readDescriptions, then open, which reads
 * the descriptions itself if there are none, then setters and run. Setters store a value in the
 * module's own variable and then send a pin update, while calls from the module arrive in answer,
 * which logs them. Close, sent by destroy or the destructor, ends the instance; after it dispatch,
 * sendEvent and process throw.
 */
#include "host/dsp_instance.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

#include "host/fpu_environment.h"
#include "host/host_callback.h"

namespace qym::host {
namespace {

// Reads or writes a member by the pin's data type; the width follows the type.
std::uint32_t readMember(const void* address, PinDataType type) {
  // Values travel as 32 bits whatever the pin's type. An Enum is sign-extended, so a stored -1
  // becomes 0xFFFFFFFF and numericValue turns it back into -1.0. Copying with memcpy makes no
  // demand on the address's alignment.
  switch (type) {
    case PinDataType::Enum: {
      std::int16_t v;
      std::memcpy(&v, address, sizeof v);
      return static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
    }
    case PinDataType::Bool: {
      std::uint8_t v;
      std::memcpy(&v, address, sizeof v);
      return v;
    }
    case PinDataType::Float:
    case PinDataType::Int: {
      std::uint32_t v;
      std::memcpy(&v, address, sizeof v);
      return v;
    }
    default: return 0;
  }
}

// The pin's type decides how many bytes are written, so a neighbouring member is not overwritten.
// An Enum keeps the low 16 bits, and a Bool stores any nonzero value as 1.
void writeMemberBits(void* address, PinDataType type, std::uint32_t bits) {
  switch (type) {
    case PinDataType::Enum: {
      const auto v = static_cast<std::int16_t>(bits);
      std::memcpy(address, &v, sizeof v);
      break;
    }
    case PinDataType::Bool: {
      const std::uint8_t v = bits != 0 ? 1 : 0;
      std::memcpy(address, &v, sizeof v);
      break;
    }
    case PinDataType::Float:
    case PinDataType::Int: std::memcpy(address, &bits, sizeof bits); break;
    default: break;
  }
}

double numericValue(std::uint32_t bits, PinDataType type) {
  switch (type) {
    case PinDataType::Float: return static_cast<double>(std::bit_cast<float>(bits));
    case PinDataType::Enum:
    case PinDataType::Int: return static_cast<double>(static_cast<std::int32_t>(bits));
    case PinDataType::Bool: return bits != 0 ? 1.0 : 0.0;
    default: return 0.0;
  }
}

}  // namespace

DspInstance::DspInstance(const ModuleLibrary& library, DspOptions options) : library_(library), options_(options) {
  void* const record = library_.makeModule()(0, static_cast<std::int32_t>(InstanceKind::Dsp),
                                             options_.nullCallback ? nullptr : &hostCallback, options_.hostHandle);
  // Thrown before registration, so there is nothing to undo.
  if (record == nullptr) throw std::runtime_error("makeModule answered null for a DSP instance");
  record_ = static_cast<DspModuleRecord*>(record);
  // The record can be registered only now, as its address is not known until makeModule returns.
  registerRecord(record_, this);
}

DspInstance::~DspInstance() {
  if (alive()) destroy();
}

HostWord DspInstance::dispatch(std::int32_t opcode, std::int32_t index, std::int32_t value, HostWord data,
                               float fvalue) {
  if (!alive()) throw std::logic_error("dispatch to a destroyed DSP instance");
  // A local copy, because record_ is cleared below while unregisterRecord still needs the pointer.
  DspModuleRecord* const record = record_;
  HostWord result = 0;
  {
    // Checked as soon as the module returns, before the host does anything.
    FpuCallGuard guard("the DSP dispatcher");
    result = record->dispatcher(record, opcode, index, value, data, fvalue);
  }
  // Handled here and not in destroy, so that a Close sent directly through dispatch also ends the
  // instance. The record stays registered during the call itself, in which the module may still
  // call the host.
  if (opcode == static_cast<std::int32_t>(DspOpcode::Close)) {
    unregisterRecord(record, this);
    record_ = nullptr;
  }
  return result;
}

void DspInstance::destroy() { dispatch(DspOpcode::Close); }

const std::vector<PinDescription>& DspInstance::readDescriptions() {
  // Buffers may move in this method, so it belongs before open hands their addresses to the
  // module. Pointers from descriptionOf do not outlast it either.
  descriptions_.clear();
  dspToDescription_.clear();
  // A host asks until the module answers 0; the bound only stops a module
  // that never does.
  constexpr std::int32_t kMostDescriptions = 4096;
  for (std::int32_t d = 0; d < kMostDescriptions; ++d) {
    PinProperties properties{};
    if (dispatch(DspOpcode::GetPinProperties, d, 0, reinterpret_cast<HostWord>(&properties)) == 0) break;
    PinDescription description;
    description.number = d;
    description.properties = properties;
    if (properties.name != nullptr) description.name = properties.name;
    if (properties.defaultValue != nullptr) description.defaultValue = properties.defaultValue;
    if (properties.listText != nullptr) description.listText = properties.listText;
    // Pins that live on the audio side are numbered on their own. If descriptions 0 and 2 do and 1
    // does not, they become DSP pins 0 and 1, and dspToDescription_ holds 0, 2.
    if (livesOnDsp(properties.flags)) {
      description.dspIndex = static_cast<std::int32_t>(dspToDescription_.size());
      dspToDescription_.push_back(d);
    }
    descriptions_.push_back(description);
  }
  // A negative option means the real number of pins. A claimed 100000 is what the module is told
  // later, though only 4096 entries are made below.
  pinCount_ = options_.pinCount >= 0 ? options_.pinCount : static_cast<std::int32_t>(dspToDescription_.size());

  // A host holds buffers for the pins it really has; a test may claim an
  // absurd count to see the module cope, and only the first pins get buffers.
  constexpr std::int32_t kMostBufferedPins = 4096;
  const std::int32_t buffered = std::min(pinCount_, kMostBufferedPins);
  buffers_.assign(static_cast<std::size_t>(std::max(buffered, 0)), {});
  for (std::int32_t k = 0; k < buffered; ++k) {
    const PinDescription* description = descriptionOf(k);
    // Pins past the descriptions repeat the last description when it lives
    // on the audio side and has AutoRepeat (a PinStatus call from such a copy
    // reads as 0: its value lives in the module's own storage).
    if (description == nullptr && !descriptions_.empty()) {
      const PinDescription& last = descriptions_.back();
      if (livesOnDsp(last.flags()) && (last.flags() & PinFlag::AutoRepeat) != 0) description = &last;
    }
    // Other pins keep an empty buffer, for which a PinBuffer call answers 0.
    if (description != nullptr && description->dataType() == PinDataType::Voltage) {
      buffers_[static_cast<std::size_t>(k)].assign(static_cast<std::size_t>(options_.bufferSize), 0.0F);
    }
  }
  return descriptions_;
}

void DspInstance::open() {
  if (descriptions_.empty()) readDescriptions();
  // The variable of a voltage pin holds a pointer to its samples, and it is filled before Open so
  // that the module finds it there. Repeated pins have no description of their own and are
  // skipped; the module can get their buffers through PinBuffer.
  for (std::int32_t k = 0; k < static_cast<std::int32_t>(buffers_.size()); ++k) {
    const PinDescription* description = descriptionOf(k);
    if (description == nullptr || description->dataType() != PinDataType::Voltage) continue;
    if (description->properties.variable == nullptr) continue;
    float* address = buffers_[static_cast<std::size_t>(k)].data();
    std::memcpy(description->properties.variable, &address, sizeof address);
  }
  dispatch(DspOpcode::Open);
}

std::int32_t DspInstance::pin(std::string_view name, PinDirection direction) const {
  for (const PinDescription& description : descriptions_) {
    // The direction is compared too, since an input and an output may share a name. The first
    // match wins.
    if (description.dspIndex >= 0 && description.name == name && description.direction() == direction) {
      return description.dspIndex;
    }
  }
  throw std::out_of_range("no audio-side pin named " + std::string(name));
}

const PinDescription* DspInstance::descriptionOf(std::int32_t dspPin) const {
  // The negative test must come first: cast to size_t, -1 would be a huge index.
  if (dspPin < 0 || static_cast<std::size_t>(dspPin) >= dspToDescription_.size()) return nullptr;
  return &descriptions_[static_cast<std::size_t>(dspToDescription_[static_cast<std::size_t>(dspPin)])];
}

void DspInstance::writeMember(std::int32_t dspPin, std::uint32_t bits) {
  const PinDescription* description = descriptionOf(dspPin);
  // A pin without a variable is passed over, but the setters still send their update.
  if (description == nullptr || description->properties.variable == nullptr) return;
  writeMemberBits(description->properties.variable, description->dataType(), bits);
}

void DspInstance::setFloat(std::int32_t dspPin, float value, PinStatus status) {
  // The value is stored before the event, so the module's handler already reads the new one. The
  // pin's type decides what is stored, not the setter: 1.0F on an Int pin leaves the bits
  // 0x3F800000.
  writeMember(dspPin, std::bit_cast<std::uint32_t>(value));
  update(dspPin, static_cast<std::int32_t>(status));
}

void DspInstance::setInt(std::int32_t dspPin, std::int32_t value, PinStatus status) {
  writeMember(dspPin, static_cast<std::uint32_t>(value));
  update(dspPin, static_cast<std::int32_t>(status));
}

void DspInstance::setBool(std::int32_t dspPin, bool value, PinStatus status) {
  writeMember(dspPin, value ? 1U : 0U);
  update(dspPin, static_cast<std::int32_t>(status));
}

void DspInstance::setEnum(std::int32_t dspPin, std::int16_t value, PinStatus status) {
  writeMember(dspPin, static_cast<std::uint32_t>(static_cast<std::int32_t>(value)));
  update(dspPin, static_cast<std::int32_t>(status));
}

void DspInstance::update(std::int32_t dspPin, std::int32_t status) {
  // The pin number passes through an unsigned 32-bit type, so -1 arrives as 0xFFFFFFFF and is not
  // widened to 64 set bits.
  HostEvent event{clock_,
                  static_cast<std::int32_t>(HostEventType::PinUpdate),
                  status,
                  0,
                  static_cast<std::uintptr_t>(static_cast<std::uint32_t>(dspPin)),
                  0};
  sendEvent(event);
}

void DspInstance::sendEvent(const HostEvent& event) {
  if (!alive()) throw std::logic_error("event to a destroyed DSP instance");
  // The module sees a copy that lives only for the call.
  HostEvent copy = event;
  FpuCallGuard guard("the event entry");
  record_->eventHandler(record_->object, &copy);
}

void DspInstance::deliverQueuedEvents() {
  std::vector<HostEvent> events;
  // Taking the whole queue first keeps the loop valid when a handler queues more: answer appends
  // those to queued_, and they wait for the next call.
  events.swap(queued_);
  for (const HostEvent& event : events) sendEvent(event);
}

std::uint32_t DspInstance::memberBits(std::int32_t dspPin) const {
  const PinDescription* description = descriptionOf(dspPin);
  // A pin that cannot be read gives 0, so the getters answer 0.0F, 0 or false.
  if (description == nullptr || description->properties.variable == nullptr) return 0;
  return readMember(description->properties.variable, description->dataType());
}

float DspInstance::getFloat(std::int32_t dspPin) const { return std::bit_cast<float>(memberBits(dspPin)); }
std::int32_t DspInstance::getInt(std::int32_t dspPin) const { return static_cast<std::int32_t>(memberBits(dspPin)); }
bool DspInstance::getBool(std::int32_t dspPin) const { return memberBits(dspPin) != 0; }
std::int16_t DspInstance::getEnum(std::int32_t dspPin) const { return static_cast<std::int16_t>(memberBits(dspPin)); }

std::span<float> DspInstance::buffer(std::int32_t dspPin) {
  if (dspPin < 0 || static_cast<std::size_t>(dspPin) >= buffers_.size()) return {};
  return buffers_[static_cast<std::size_t>(dspPin)];
}

void DspInstance::process(std::int32_t offset, std::int32_t count) {
  if (!alive()) throw std::logic_error("process call to a destroyed DSP instance");
  FpuCallGuard guard("the process entry");
  // Offset and count go to the module unchanged and the clock stays put; run keeps them in step.
  record_->process(record_->object, offset, count);
}

void DspInstance::run(std::int32_t count) {
  // The block must fit in what is left of the buffers. With 1024 samples, 960 already used and a
  // count of 128, the end would be 1088, so new buffers start first. A count above bufferSize fits
  // in no case. The first test covers a clock that was set back.
  if (clock_ < bufferClock_ || clock_ - bufferClock_ + count > options_.bufferSize) restartBuffers();
  process(clock_ - bufferClock_, count);
  clock_ += count;
  // A clock at the end of the buffers belongs to the next ones.
  if (clock_ - bufferClock_ >= options_.bufferSize) restartBuffers();
}

HostWord DspInstance::answer(std::int32_t opcode, std::int32_t index, std::int32_t value, HostWord data, float fvalue) {
  HostCall call;
  call.opcode = opcode;
  call.index = index;
  call.value = value;
  call.data = data;
  call.fvalue = fvalue;
  call.clock = clock_;
  const auto named = static_cast<DspHostOpcode>(opcode);
  if (named == DspHostOpcode::PinStatus) {
    // The value is logged as it is at the moment of the call, since the module's variable may
    // change later.
    const PinDescription* description = descriptionOf(index);
    if (description != nullptr) {
      call.pinBits = memberBits(index);
      call.pinValue = numericValue(call.pinBits, description->dataType());
    }
  } else if (named == DspHostOpcode::QueueEvent && data != 0) {
    HostEvent event;
    // Copied at once, because the module's event need not outlive the call. It is only queued here
    // and reaches the module through deliverQueuedEvents, not from inside its own call.
    std::memcpy(&event, reinterpret_cast<const void*>(data), sizeof event);
    call.event = event;
    queued_.push_back(event);
  }
  transcript_.add(call);
  // Runs before the answer is chosen, so a callback that changes queryAnswer affects this very
  // call.
  if (onHostCall) onHostCall(call);

  switch (named) {
    case DspHostOpcode::PinQuery: return queryAnswer;
    case DspHostOpcode::SampleClock: return clock_;
    case DspHostOpcode::PinBuffer: {
      const std::span<float> samples = buffer(index);
      return samples.empty() ? 0 : reinterpret_cast<HostWord>(samples.data());
    }
    case DspHostOpcode::BufferClock: return bufferClock_;
    // The claimed count, which may exceed the number of buffers.
    case DspHostOpcode::PinCount: return pinCount_;
    default: return 0;
  }
}

}  // namespace qym::host
