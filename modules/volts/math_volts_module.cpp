#include "modules/volts/math_volts_module.h"

#include <algorithm>
#include <array>
#include <limits>

#include "formula/formula.h"
#include "frame/pin_table.h"
#include "modules/volts/kernels.h"

namespace qym {
namespace {

using Row = PinTableRow<MathVoltsModule>;
constexpr std::array<Row, 5> kPinTable{{
    {"GUI 2 DSP", PinDirection::Input, PinDataType::Int, nullptr, nullptr, kGui2DspFlags,
     &memberAddress<&MathVoltsModule::gui2dsp>},
    {"Formula", PinDirection::Input, PinDataType::Enum, "0", kFormulaList, PinFlag::GuiSide,
     &memberAddress<&MathVoltsModule::formulaPin>},
    {"A", PinDirection::Input, PinDataType::Voltage, "0", nullptr, 0, &memberAddress<&MathVoltsModule::inA>},
    {"B", PinDirection::Input, PinDataType::Voltage, "0", nullptr, 0, &memberAddress<&MathVoltsModule::inB>},
    {"C", PinDirection::Output, PinDataType::Voltage, "0", nullptr, 0, &memberAddress<&MathVoltsModule::outC>},
}};

constexpr bool streams(std::int32_t status) { return status == static_cast<std::int32_t>(PinStatus::Streaming); }

}  // namespace

KernelFamily familyFor(std::int32_t statusA, std::int32_t statusB) {
  if (streams(statusA)) return streams(statusB) ? KernelFamily::BothStreaming : KernelFamily::BStatic;
  return streams(statusB) ? KernelFamily::AStatic : KernelFamily::BothStatic;
}

void MathVoltsModule::open() {
  install(&countdownProcess);
  DspModuleBase::open();
  samplesToSleep = getBlockSize();
  kernel = volts::kernelFor(FormulaId::APlusB, KernelFamily::BothStreaming);
  staticProcess = &countdownProcess;
  // Again: a pin update that the host raises from inside the base's pin
  // creation may have installed a kernel, and an opened instance runs
  // countdownProcess. When nothing changed the host is not told again.
  install(&countdownProcess);
  // A host that holds fewer pins than described has bound no buffers to
  // them: there is nothing to compute, so the instance only asks to sleep.
  if (pinCount() <= kPinC) install(&DspModuleBase::sleepProcess);
}

void MathVoltsModule::onPinUpdate(DspPin&) {
  // A host that holds fewer pins than described has bound no buffers to
  // them: no kernel may be installed (open installed the sleep request).
  if (pinCount() <= kPinC) return;
  stateA = getPin(kPinA).status;
  stateB = getPin(kPinB).status;
  chooseKernel(stateA, stateB);
}

bool MathVoltsModule::getPinProperties(std::int32_t n, PinProperties* record) {
  return describeFromTable<MathVoltsModule>(kPinTable, n, *this, record);
}

void MathVoltsModule::chooseKernel(std::int32_t statusA, std::int32_t statusB) {
  const KernelFamily family = familyFor(statusA, statusB);
  // Unsigned, so that a negative number is out of range too.
  const bool known = static_cast<std::uint32_t>(gui2dsp) < static_cast<std::uint32_t>(kFormulaCount);
  const auto formula = static_cast<FormulaId>(gui2dsp);

  if (family == KernelFamily::BothStatic) {
    const float a = getPin(kPinA).valueAtClock();
    const float b = getPin(kPinB).valueAtClock();
    staticA = a;
    staticB = b;
    if (known) constantC = volts::constantFor(formula, a, b).value();
    kernel = &fillConstant;
    install(staticProcess);
    getPin(kPinC).transmitStatus(getSampleClock(), PinStatus::ChangedOnce);
    return;
  }

  if (family == KernelFamily::BStatic) prepareStaticOperands(KernelInput::B, getPin(kPinB).valueAtClock());
  if (family == KernelFamily::AStatic) prepareStaticOperands(KernelInput::A, getPin(kPinA).valueAtClock());
  if (known) kernel = volts::kernelFor(formula, family);
  install(kernel);
  getPin(kPinC).transmitStatus(getSampleClock(), PinStatus::Streaming);
}

void MathVoltsModule::prepareStaticOperands(KernelInput input, float x) {
  const volts::StaticOperands o = volts::deriveStaticOperands(x);
  if (input == KernelInput::A) {
    staticA = o.value;
    tenA = o.ten;
    tenthA = o.tenth;
    tenthOverA = o.tenthOver;
    oneOverTenA = o.oneOverTen;
  } else {
    staticB = o.value;
    tenB = o.ten;
    tenthB = o.tenth;
    tenthOverB = o.tenthOver;
    oneOverTenB = o.oneOverTen;
  }
}

void QYM_CALL MathVoltsModule::countdownProcess(void* instance, std::int32_t start, std::int32_t count) {
  MathVoltsModule& module = voltsModuleOf(instance);
  module.kernel(instance, start, count);
  // Saturating, so that no count the host passes can overflow the counter.
  const std::int64_t left =
      std::clamp<std::int64_t>(std::int64_t{module.samplesToSleep} - count, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max());
  module.samplesToSleep = static_cast<std::int32_t>(left);
  if (module.samplesToSleep <= 0) {
    module.samplesToSleep = module.getBlockSize();
    module.callHost(DspHostOpcode::SleepRequest);
  }
}

void QYM_CALL MathVoltsModule::fillConstant(void* instance, std::int32_t start, std::int32_t count) {
  if (count <= 0) return;
  MathVoltsModule& module = voltsModuleOf(instance);
  std::fill_n(module.outC + start, count, module.constantC);
}

}  // namespace qym
