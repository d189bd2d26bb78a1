#include "host/fpu_environment.h"

#include <atomic>
#include <cstdio>

#include "host/rule_violation.h"

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#define QYM_HOST_X86 1
#endif

namespace qym::host {
namespace {

// Read by every call guard, on whichever thread drives a module.
std::atomic<X87Precision> currentPrecision{X87Precision::Extended64};

// MXCSR bits 0-5 are sticky exception flags that any arithmetic may raise;
// only the control bits (masks, rounding, DAZ, FTZ) belong to the host.
constexpr std::uint32_t kMxcsrControlBits = 0xFFC0;

}  // namespace

FpuState readFpuState() {
  FpuState state;
#ifdef QYM_HOST_X86
  asm volatile("fnstcw %0" : "=m"(state.x87Control));
  state.mxcsr = _mm_getcsr();
#endif
  return state;
}

void writeFpuState(const FpuState& state) {
#ifdef QYM_HOST_X86
  asm volatile("fldcw %0" : : "m"(state.x87Control));
  _mm_setcsr(state.mxcsr);
#else
  (void)state;
#endif
}

FpuState withPrecision(FpuState state, X87Precision precision) {
  std::uint16_t bits = 0;
  switch (precision) {
    case X87Precision::Single24: bits = 0x0000; break;
    case X87Precision::Double53: bits = 0x0200; break;
    case X87Precision::Extended64: bits = 0x0300; break;
  }
  state.x87Control = static_cast<std::uint16_t>((state.x87Control & ~0x0300U) | bits);
  return state;
}

const char* toString(X87Precision precision) {
  switch (precision) {
    case X87Precision::Single24: return "24-bit";
    case X87Precision::Double53: return "53-bit";
    case X87Precision::Extended64: return "64-bit";
  }
  return "?";
}

void setCallPrecision(X87Precision precision) { currentPrecision = precision; }

FpuCallGuard::FpuCallGuard(const char* what) : what_(what), outer_(readFpuState()) {
  inner_ = withPrecision(outer_, currentPrecision.load());
  writeFpuState(inner_);
}

FpuCallGuard::~FpuCallGuard() {
  const FpuState after = readFpuState();
  if (after.x87Control != inner_.x87Control ||
      (after.mxcsr & kMxcsrControlBits) != (inner_.mxcsr & kMxcsrControlBits)) {
    char text[160];
    std::snprintf(text, sizeof text, "%s returned with the FPU control changed: x87 %04x -> %04x, MXCSR %08x -> %08x",
                  what_, inner_.x87Control, after.x87Control, static_cast<unsigned>(inner_.mxcsr),
                  static_cast<unsigned>(after.mxcsr));
    reportRuleViolation(text);
  }
  writeFpuState(outer_);
}

}  // namespace qym::host
