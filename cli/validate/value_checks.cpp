// Checks with special values and other x87 precisions.
#include "cli/validate/checks.h"

#include <bit>
#include <limits>

#include "cli/pin_text.h"
#include "cli/validate/harness.h"
#include "cli/value_text.h"
#include "host/fpu_environment.h"

namespace qym::cli::checks {

namespace {

// NaN, infinities, zeros of both signs, subnormals and extremes on every
// input, on both sides and as static and streaming samples.
std::vector<std::uint32_t> specialValues(const PinDescription& pin) {
  const auto f = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  using limits = std::numeric_limits<float>;
  switch (pin.dataType()) {
    case PinDataType::Float:
    case PinDataType::Voltage:
      return {f(limits::quiet_NaN()),
              f(-limits::quiet_NaN()),
              0x7FA00001U /* signalling NaN */,
              f(limits::infinity()),
              f(-limits::infinity()),
              f(0.0F),
              f(-0.0F),
              f(limits::denorm_min()),
              f(-limits::denorm_min()),
              f(1.0e-40F),
              f(limits::min()),
              f(limits::max()),
              f(-limits::max()),
              f(1.0F),
              f(-1.0F),
              f(16777217.0F),
              f(1.0e30F)};
    case PinDataType::Int:
      return {static_cast<std::uint32_t>(kIntMin),
              static_cast<std::uint32_t>(kIntMax),
              0,
              0xFFFFFFFFU,
              16777217U,
              static_cast<std::uint32_t>(-16777217),
              2147483584U};
    case PinDataType::Enum: return {0xFFFF8000U, 0xFFFFFFFFU, 0x7FFFU, 100, 16, 9};
    case PinDataType::Bool: return {0, 1};
  }
  return {0};
}

}  // namespace

void checkSpecialValues(CheckContext& context) {
  const auto& pins = context.pins();
  const auto settable = settablePins(pins);
  const auto outputs = voltagePins(pins, PinDirection::Output);
  std::size_t tried = 0;
  auto processAndJudge = [&](ProcessRig& rig) {
    if (outputs.empty()) {
      rig.show(rig.call(0, 64));
      return;
    }
    rig.show(rig.call(context.randomInt(0, 32), 256));
  };
  const auto cases = processCases(context);
  constexpr std::size_t kAtOnce = 5;
  std::size_t calls = kAtOnce;
  for (const PinDescription* pin : settable) {
    calls += specialValues(*pin).size() * (pin->dataType() == PinDataType::Voltage ? 2 : 1);
  }
  context.plan(calls);
  for (const PinDescription* pin : settable) {
    for (const std::uint32_t value : specialValues(*pin)) {
      context.step(pin->name + " = " + formatPinValue(*pin, value));
      ProcessRig rig(
          context, cases[static_cast<std::size_t>(context.randomInt(0, static_cast<std::int32_t>(cases.size()) - 1))]);
      rig.session().host().change(*pin, value);
      processAndJudge(rig);
      if (pin->dataType() == PinDataType::Voltage) {
        // As a stream of special samples, too.
        for (float& sample : rig.dsp().buffer(pin->dspIndex)) sample = std::bit_cast<float>(value);
        rig.dsp().update(pin->dspIndex, static_cast<std::int32_t>(PinStatus::Streaming));
        rig.markOutputs(0, 256);
        rig.show(rig.callAsPrepared(0, 256));
      }
      ++tried;
      stopIfFull(context);
    }
  }
  // Every value pin at once at the same kind of special value.
  for (const float special : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -0.0F,
                              std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max()}) {
    context.step("every Float and Voltage input at " + formatFloat(special));
    ProcessRig rig(context, cases.front());
    for (const PinDescription* pin : settable) {
      if (pin->dataType() == PinDataType::Float || pin->dataType() == PinDataType::Voltage) {
        rig.session().host().change(*pin, std::bit_cast<std::uint32_t>(special));
      }
    }
    processAndJudge(rig);
    ++tried;
  }
  context.note(std::to_string(tried) + " special values tried");
}

// The same changes at each x87 precision a host thread may run with.
void checkPrecisionIndependent(CheckContext& context) {
  const Script script = makeScript(context, context.pins(), 16 + 4 * static_cast<std::size_t>(context.level()));
  auto runAt = [&](host::X87Precision precision) {
    context.step(std::string("the changes at ") + host::toString(precision) + " x87 precision");
    host::setCallPrecision(precision);
    Session session(context);
    session.start();
    session.observe();
    auto observed = session.run(script);
    host::setCallPrecision(host::X87Precision::Extended64);
    return observed;
  };
  const auto extended = runAt(host::X87Precision::Extended64);
  for (const host::X87Precision precision : {host::X87Precision::Double53, host::X87Precision::Single24}) {
    context.compareCalls(
        std::string("at ") + host::toString(precision) + " x87 precision the module did otherwise than at 64-bit",
        extended, runAt(precision));
  }
}

}  // namespace qym::cli::checks
