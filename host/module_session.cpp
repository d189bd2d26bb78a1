#include "host/module_session.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace qym::host {
ModuleSession::ModuleSession(const ModuleLibrary& library, bool withDsp, DspOptions dspOptions) {
  gui_ = std::make_unique<GuiInstance>(library);
  descriptions_ = gui_->descriptions();
  if (withDsp) {
    dsp_ = std::make_unique<DspInstance>(library, dspOptions);
    dsp_->readDescriptions();
    gui_->connect(*dsp_);
  }
}

void ModuleSession::startUp(std::span<const std::uint32_t> startValues, float rate, std::int32_t block) {
  auto startValue = [&](const PinDescription& pin) -> std::uint32_t {
    const auto number = static_cast<std::size_t>(pin.number);
    return number < startValues.size() ? startValues[number] : 0;
  };
  if (dsp_) {
    tell({.kind = SessionAction::Kind::SetSampleRate, .rate = rate});
    dsp_->setSampleRate(rate);
    tell({.kind = SessionAction::Kind::SetBlockSize, .block = block});
    dsp_->setBlockSize(block);
    tell({.kind = SessionAction::Kind::Open});
    dsp_->open();
  }
  for (const PinDescription& pin : descriptions_) {
    if (pin.dataType() == PinDataType::Float) {
      gui_->setFloat(pin.number, std::bit_cast<float>(startValue(pin)));
    } else {
      gui_->setInt(pin.number, static_cast<std::int32_t>(startValue(pin)));
    }
  }
  tell({.kind = SessionAction::Kind::Initialise});
  gui_->initialise(true);
  if (!dsp_) return;
  for (const PinDescription& pin : descriptions_) {
    if (pin.dspIndex < 0 || pin.onEditorSide() || pin.direction() == PinDirection::Output) continue;
    change(pin, startValue(pin), PinStatus::Static);
  }
}

void ModuleSession::change(const PinDescription& pin, std::uint32_t bits, PinStatus status) {
  if (pin.onEditorSide()) {
    tell({.kind = SessionAction::Kind::Edit, .pin = &pin, .bits = bits});
    if (pin.dataType() == PinDataType::Float) {
      gui_->editFloat(pin.number, std::bit_cast<float>(bits));
    } else {
      gui_->editInt(pin.number, static_cast<std::int32_t>(bits));
    }
    return;
  }
  if (!dsp_ || pin.dspIndex < 0) throw std::runtime_error("pin " + pin.name + " has no audio-side instance to reach");
  tell({.kind = SessionAction::Kind::Update, .pin = &pin, .bits = bits, .status = status});
  if (pin.dataType() == PinDataType::Voltage) {
    const std::span<float> buffer = dsp_->buffer(pin.dspIndex);
    std::fill(buffer.begin(), buffer.end(), std::bit_cast<float>(bits));
  } else {
    dsp_->writeMember(pin.dspIndex, bits);
  }
  dsp_->update(pin.dspIndex, static_cast<std::int32_t>(status));
}

std::uint32_t ModuleSession::value(const PinDescription& pin) {
  if (pin.onEditorSide() || !dsp_ || pin.dspIndex < 0) return gui_->bits(pin.number);
  if (pin.dataType() == PinDataType::Voltage) {
    const std::span<float> buffer = dsp_->buffer(pin.dspIndex);
    const std::int32_t at = dsp_->clock() - dsp_->bufferClock();
    if (buffer.empty() || at < 0 || static_cast<std::size_t>(at) >= buffer.size()) return 0;
    return std::bit_cast<std::uint32_t>(buffer[static_cast<std::size_t>(at)]);
  }
  return dsp_->memberBits(pin.dspIndex);
}

}  // namespace qym::host
