// "QYM Math Volts": one of the sixteen formulas applied sample by sample to
// the Voltage inputs A and B, written to the Voltage output C.
//
// Every pin update picks a case by whether A and B stream (`KernelFamily`),
// precomputes what a static input contributes and installs the matching
// kernel straight as the process function, so a streaming block costs one
// plain call of one loop. When neither input streams, C is computed once and
// filled in by `countdownProcess`, which asks the host to let the instance
// sleep after each block size of samples.
#pragma once

#include <cstdint>

#include "frame/dsp_module_base.h"
#include "modules/shared/formula_forwarding_gui.h"
#include "modules/volts/kernel_family.h"
#include "modules/volts/static_operands.h"

namespace qym {

enum class KernelInput { A, B };

KernelFamily familyFor(std::int32_t statusA, std::int32_t statusB);

class MathVoltsModule : public DspModuleBase {
 public:
  // DSP indices ("Formula" lives on the editor side only).
  static constexpr std::int32_t kGui2DspPin = 0;
  static constexpr std::int32_t kPinA = 1;
  static constexpr std::int32_t kPinB = 2;
  static constexpr std::int32_t kPinC = 3;

  // Makes no host call. The fields below read 0 (null) until the pin
  // binding and open give them their values.
  MathVoltsModule(HostCallback callback, std::uint32_t hostHandle) : DspModuleBase(callback, hostHandle) {}

  // [audio side, opcode 0] Installs countdownProcess around the base's pin
  // creation, with the a+b kernel behind it and a full block to the first
  // sleep request.
  void open() override;
  // [audio side, after open] Any pin's update re-reads the states of A and B
  // and chooses again; C's status is transmitted every time.
  void onPinUpdate(DspPin& pin) override;
  bool getPinProperties(std::int32_t n, PinProperties* record) override;

  // [audio side, after open] Installs the kernel for the case of the two
  // statuses and the formula on "GUI 2 DSP"; a formula outside 0..15 keeps
  // the previous kernel (or constant). Never touches samplesToSleep.
  void chooseKernel(std::int32_t statusA, std::int32_t statusB);
  // Stores x and the operands derived from it in the input's fields.
  void prepareStaticOperands(KernelInput input, float x);
  volts::StaticOperands staticOperands(KernelInput input) const {
    if (input == KernelInput::A) return {staticA, tenA, tenthA, tenthOverA, oneOverTenA};
    return {staticB, tenB, tenthB, tenthOverB, oneOverTenB};
  }

  // Process routines. countdownProcess runs `kernel`, then counts the
  // samples towards the next sleep request; fillConstant writes constantC.
  static void QYM_CALL countdownProcess(void* instance, std::int32_t start, std::int32_t count);
  static void QYM_CALL fillConstant(void* instance, std::int32_t start, std::int32_t count);

  // The fields the pin table binds and the kernels read. They are public so
  // that the kernel loops, plain functions installed as process entries,
  // reach them without an accessor in the sample loop.
  std::int32_t gui2dsp = 0;     // formula number, bound to "GUI 2 DSP"
  std::int16_t formulaPin = 0;  // bound to "Formula"; never read on this side
  float* inA = nullptr;         // the sample buffers, bound to A, B and C
  float* inB = nullptr;
  float* outC = nullptr;
  std::int32_t stateA = 0;  // PinStatus of A and B as onPinUpdate read them
  std::int32_t stateB = 0;
  ProcessFunction kernel = nullptr;         // what countdownProcess runs; set before open installs it
  ProcessFunction staticProcess = nullptr;  // installed for BothStatic: countdownProcess
  std::int32_t samplesToSleep = 0;
  float staticA = 0.0F, tenA = 0.0F, tenthA = 0.0F, tenthOverA = 0.0F, oneOverTenA = 0.0F;
  float staticB = 0.0F, tenB = 0.0F, tenthB = 0.0F, tenthOverB = 0.0F, oneOverTenB = 0.0F;
  float constantC = 0.0F;

 private:
  void install(ProcessFunction entry) { setProcessFunction({entry, {0, 0, 0}}); }
  // Sends C's status for choice number `choice` unless a later choice was
  // made meanwhile (from inside one of the host calls on the way).
  void transmitC(std::uint32_t choice, PinStatus status);

  std::uint32_t choices_ = 0;  // chooseKernel calls so far
};

// The editor side forwards the clamped "Formula" (description 1) on "GUI 2 DSP".
class MathVoltsGui : public FormulaForwardingGui<1> {
 public:
  using FormulaForwardingGui::FormulaForwardingGui;
};

// The instance behind a process entry's first argument.
inline MathVoltsModule& voltsModuleOf(void* instance) {
  return *static_cast<MathVoltsModule*>(static_cast<DspModuleBase*>(instance));
}

}  // namespace qym
