// Checks of the pin descriptions and the two numberings.
#include "cli/validate/checks.h"

#include <cstring>

#include "cli/validate/harness.h"

namespace qym::cli::checks {

void checkDescriptions(CheckContext& context) {
  host::DspInstance dsp(context.library());
  const auto& pins = dsp.readDescriptions();
  if (pins.empty()) context.warn("the module describes no pins");
  context.plan(4 * pins.size() + 8);  // four per pin, the count, seven numbers past the last
  context.expect("the module describes 4096 pins or more: it never answers 0", "fewer than 4096",
                 pins.size() >= 4096 ? std::to_string(pins.size()) : "fewer than 4096");
  for (const PinDescription& pin : pins) {
    const std::string label = "description " + std::to_string(pin.number);
    if (pin.properties.name == nullptr) {
      context.expect(Finding{label, -1, -1, -1, "has no name"}, "a name", "none");
    } else {
      context.expect(Finding{label, -1, -1, -1, "has an empty name"}, "a name", pin.name.empty() ? "" : "a name");
    }
    const auto direction = pin.properties.direction;
    const bool knownDirection = direction == 0 || direction == 1 || direction == 3;
    context.expect(
        Finding{pin.name, -1, -1, -1, "direction " + std::to_string(direction) + " is not Input, Output or Parameter"},
        "Input, Output or Parameter", knownDirection ? "Input, Output or Parameter" : std::to_string(direction));
    const auto type = pin.properties.dataType;
    const bool hostType = type == 1 || type == 2 || type == 3 || type == 7;
    const bool knownType = hostType || type == 0 || type == 4 || type == 5 || type == 6 || type == 8;
    if (hostType) {
      context.warn(pin.name + ": data type " + std::to_string(type) + " is the host's; the frame gives it no storage");
    }
    context.expect(Finding{pin.name, -1, -1, -1, "data type " + std::to_string(type) + " does not exist"},
                   "a data type", knownType ? "a data type" : std::to_string(type));
    if (type == 0 && pin.properties.listText == nullptr) context.warn(pin.name + ": an Enum pin without a list text");
    if ((pin.flags() & PinFlag::AutoRepeat) != 0 && pin.number + 1 != static_cast<std::int32_t>(pins.size())) {
      context.warn(pin.name + ": AutoRepeat has an effect only on the last description");
    }
    if ((pin.flags() & PinFlag::AlsoOnDsp) != 0 && !pin.onEditorSide()) {
      context.warn(pin.name + ": AlsoOnDsp without GuiSide means nothing");
    }
  }
  // The same answers every time, into a record that holds something else.
  for (const PinDescription& pin : pins) {
    PinProperties again{};
    std::memset(&again, 0, sizeof again);
    dsp.dispatch(DspOpcode::GetPinProperties, pin.number, 0, reinterpret_cast<HostWord>(&again));
    const bool same = again.direction == pin.properties.direction && again.dataType == pin.properties.dataType &&
                      again.flags == pin.properties.flags && again.name == pin.properties.name &&
                      again.defaultValue == pin.properties.defaultValue && again.listText == pin.properties.listText;
    context.expect(Finding{pin.name, -1, -1, -1, "a second description differs from the first"}, "the same",
                   same ? "the same" : "another");
  }
  const auto count = static_cast<std::int32_t>(pins.size());
  for (const std::int32_t past : {count, count + 1, count + 100, kIntMax, -1, -2, kIntMin}) {
    PinProperties marked;
    std::memset(&marked, 0xA5, sizeof marked);
    context.step("describing pin " + std::to_string(past));
    const HostWord answer = dsp.dispatch(DspOpcode::GetPinProperties, past, 0, reinterpret_cast<HostWord>(&marked));
    context.expect("DSP opcode 6 for pin " + std::to_string(past) + " answered " + std::to_string(answer) + ", not 0",
                   "0", std::to_string(answer));
  }
}

void checkNumbering(CheckContext& context) {
  Session session(context);
  const auto& pins = session.host().descriptions();
  const auto descriptionCount = static_cast<std::int32_t>(pins.size());
  std::int32_t dspCount = 0;
  for (const PinDescription& pin : pins) dspCount += pin.dspIndex >= 0 ? 1 : 0;

  auto checkDsp = [&](const HostCall& call) {
    const bool namesPin = call.is(DspHostOpcode::PinStatus) || call.is(DspHostOpcode::PinQuery) ||
                          call.is(DspHostOpcode::PinOp4) || call.is(DspHostOpcode::PinBuffer) ||
                          call.is(DspHostOpcode::BufferClock);
    if (!namesPin) return;
    const bool inRange = call.index >= 0 && call.index < session.dsp().pinCount();
    context.expect("the audio side named pin " + std::to_string(call.index) + " (host opcode " +
                       std::to_string(call.opcode) + "); it has DSP pins 0 to " +
                       std::to_string(session.dsp().pinCount() - 1),
                   "a DSP pin", inRange ? "a DSP pin" : std::to_string(call.index));
    if (!inRange) return;
    const PinDescription* pin = session.dsp().descriptionOf(call.index);
    if (call.is(DspHostOpcode::PinStatus) && pin != nullptr && pin->direction() != PinDirection::Output) {
      context.warn("the audio side reported the status of " + pin->name + ", which is not an output");
    }
  };
  auto checkGui = [&](const HostCall& call) {
    const bool namesPin = call.is(GuiHostOpcode::SetPinText) || call.is(GuiHostOpcode::GetPinText) ||
                          call.is(GuiHostOpcode::GetPinValue) || call.is(GuiHostOpcode::SetPinValue) ||
                          call.is(GuiHostOpcode::GetPinWideText);
    if (!namesPin) return;
    const bool inRange = call.index >= 0 && call.index < descriptionCount;
    context.expect("the editor side named pin " + std::to_string(call.index) + " (host opcode " +
                       std::to_string(call.opcode) + "); there are descriptions 0 to " +
                       std::to_string(descriptionCount - 1),
                   "a description", inRange ? "a description" : std::to_string(call.index));
    if (!inRange) return;
    const PinDescription& pin = pins[static_cast<std::size_t>(call.index)];
    const bool writes = call.is(GuiHostOpcode::SetPinValue) || call.is(GuiHostOpcode::SetPinText);
    if (writes) {
      context.expect(Finding{pin.name, -1, -1, -1,
                             "the editor side wrote description " + std::to_string(call.index) +
                                 ", which lives on the audio side only: is a DSP index used as a description number?"},
                     "the editor side", onEditorSide(pin) ? "the editor side" : "the audio side");
    } else if (!onEditorSide(pin)) {
      context.warn("the editor side read " + pin.name + " (description " + std::to_string(call.index) +
                   "), which lives on the audio side only");
    }
  };
  session.dsp().onHostCall = checkDsp;
  session.gui().onHostCall = checkGui;
  context.step("start-up");
  session.start();
  if (session.dsp().pinCount() != dspCount) {
    context.note("the host holds " + std::to_string(session.dsp().pinCount()) + " DSP pins");
  }
  // Every settable pin changed once, then random changes.
  for (const PinDescription* pin : settablePins(pins)) {
    context.step("a change of " + pin->name);
    session.perform({pin, ordinaryValue(context, *pin), 0});
    stopIfFull(context);
  }
  for (const Action& action : makeScript(context, pins, 10 + 4 * static_cast<std::size_t>(context.level()))) {
    session.perform(action);
    stopIfFull(context);
  }
}

}  // namespace qym::cli::checks
