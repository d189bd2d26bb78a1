#include "modules/volts/math_volts_module.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#include "formula/formula.h"
#include "frame/pin_table.h"
#include "modules/volts/kernel_entry.h"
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

// Forced inline: on 32-bit x86 a float returned from a call passes the x87
// stack, which would quiet a signalling NaN's bits.
[[gnu::always_inline]] inline float flushedIf(bool flush, float x) {
  const auto bits = std::bit_cast<std::uint32_t>(x);
  return flush && (bits & 0x7F800000U) == 0 ? std::bit_cast<float>(bits & 0x80000000U) : x;
}

}  // namespace

KernelFamily familyFor(std::int32_t statusA, std::int32_t statusB) {
  if (streams(statusA)) return streams(statusB) ? KernelFamily::BothStreaming : KernelFamily::BStatic;
  return streams(statusB) ? KernelFamily::AStatic : KernelFamily::BothStatic;
}

void MathVoltsModule::open() {
  // The host may call the process entry from inside any host call, the one
  // that announces countdownProcess included: its kernel is set first.
  kernel = volts::kernelFor(FormulaId::APlusB, KernelFamily::BothStreaming);
  staticProcess = &countdownProcess;
  samplesToSleep = getBlockSize();
  install(&countdownProcess);
  const std::uint32_t choicesBefore = choices_;
  DspModuleBase::open();
  samplesToSleep = getBlockSize();
  kernel = volts::kernelFor(FormulaId::APlusB, KernelFamily::BothStreaming);
  // Again: a pin update that the host raises from inside the base's pin
  // creation may have installed a kernel, and an opened instance runs
  // countdownProcess. When nothing changed the host is not told again.
  install(&countdownProcess);
  // A host that holds fewer pins than described has bound no buffers to
  // them: there is nothing to compute, so the instance only asks to sleep.
  if (pinCount() <= kPinC) {
    install(&DspModuleBase::sleepProcess);
    return;
  }
  // A pin update handled meanwhile told the host a status of C that the
  // install above contradicts: the pins' statuses as they now stand decide.
  if (choices_ != choicesBefore) chooseKernel(stateA, stateB);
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
  // The host may deliver another pin update from inside any host call made
  // here; the choice made there is then the later one, installed and
  // reported last, and this one reports nothing after it.
  const std::uint32_t choice = ++choices_;
  const bool flushInputs = hostDenormalsAreZero();
  const KernelFamily family = familyFor(statusA, statusB);
  // Unsigned, so that a negative number is out of range too.
  const bool known = static_cast<std::uint32_t>(gui2dsp) < static_cast<std::uint32_t>(kFormulaCount);
  const auto formula = static_cast<FormulaId>(gui2dsp);

  if (family == KernelFamily::BothStatic) {
    const float a = flushedIf(flushInputs, getPin(kPinA).valueAtClock());
    const float b = flushedIf(flushInputs, getPin(kPinB).valueAtClock());
    if (choice != choices_) return;
    staticA = a;
    staticB = b;
    if (known) constantC = volts::constantFor(formula, a, b).value();
    kernel = &fillConstant;
    install(staticProcess);
    transmitC(choice, PinStatus::ChangedOnce);
    return;
  }

  if (family == KernelFamily::BStatic) {
    const float b = flushedIf(flushInputs, getPin(kPinB).valueAtClock());
    if (choice != choices_) return;
    prepareStaticOperands(KernelInput::B, b);
  }
  if (family == KernelFamily::AStatic) {
    const float a = flushedIf(flushInputs, getPin(kPinA).valueAtClock());
    if (choice != choices_) return;
    prepareStaticOperands(KernelInput::A, a);
  }
  if (known) kernel = volts::kernelFor(formula, family);
  install(kernel);
  transmitC(choice, PinStatus::Streaming);
}

void MathVoltsModule::transmitC(std::uint32_t choice, PinStatus status) {
  if (choice != choices_) return;
  const std::int32_t clock = getSampleClock();
  if (choice != choices_) return;
  getPin(kPinC).transmitStatus(clock, status);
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
  // Until the host's pin count is known (a process call from inside open's
  // own host calls) no buffer is known to be bound.
  if (module.pinCount() > kPinC) module.kernel(instance, start, count);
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
  // Under the host's FTZ no sample of C is subnormal (kernel_entry.h).
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(module.constantC);
  const bool flush = (bits & 0x7F800000U) == 0 && flushToZeroIsSet();
  std::fill_n(module.outC + start, count, flush ? std::bit_cast<float>(bits & 0x80000000U) : module.constantC);
}

}  // namespace qym
