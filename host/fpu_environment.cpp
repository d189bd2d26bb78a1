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
// The CallEnvironment's fields, packed: rounding, FTZ << 2, DAZ << 3.
std::atomic<unsigned> currentEnvironment{0};

unsigned packed(CallEnvironment environment) {
  return static_cast<unsigned>(environment.rounding) | (environment.flushToZero ? 4U : 0U) |
         (environment.denormalsAreZero ? 8U : 0U);
}

CallEnvironment unpacked(unsigned bits) {
  return {static_cast<Rounding>(bits & 3U), (bits & 4U) != 0, (bits & 8U) != 0};
}

// MXCSR bits 0-5 are sticky exception flags that any arithmetic may raise;
// only the control bits (masks, rounding, DAZ, FTZ) belong to the host.
constexpr std::uint32_t kMxcsrControlBits = 0xFFC0;

// The innermost guard of this thread: the control state a host call from
// the module must find.
thread_local const FpuCallGuard* innermostGuard = nullptr;

bool sameControl(const FpuState& a, const FpuState& b) {
  return a.x87Control == b.x87Control && (a.mxcsr & kMxcsrControlBits) == (b.mxcsr & kMxcsrControlBits);
}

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

FpuState withEnvironment(FpuState state, CallEnvironment environment) {
  // The two-bit field is 00 nearest, 01 down, 10 up, 11 toward zero in both units.
  std::uint32_t rounding = 0;
  switch (environment.rounding) {
    case Rounding::Nearest: rounding = 0; break;
    case Rounding::Down: rounding = 1; break;
    case Rounding::Up: rounding = 2; break;
    case Rounding::TowardZero: rounding = 3; break;
  }
  constexpr std::uint32_t kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;
  state.mxcsr = (state.mxcsr & ~(0x6000U | kFlushToZero | kDenormalsAreZero)) | (rounding << 13) |
                (environment.flushToZero ? kFlushToZero : 0U) | (environment.denormalsAreZero ? kDenormalsAreZero : 0U);
  state.x87Control = static_cast<std::uint16_t>((state.x87Control & ~0x0C00U) | (rounding << 10));
  return state;
}

const char* toString(Rounding rounding) {
  switch (rounding) {
    case Rounding::Nearest: return "nearest";
    case Rounding::Down: return "down";
    case Rounding::Up: return "up";
    case Rounding::TowardZero: return "toward zero";
  }
  return "?";
}

std::string toString(CallEnvironment environment) {
  std::string text = toString(environment.rounding);
  if (environment.flushToZero) text += ", FTZ";
  if (environment.denormalsAreZero) text += ", DAZ";
  return text;
}

CallEnvironmentScope::CallEnvironmentScope(CallEnvironment environment)
    : outer_(unpacked(currentEnvironment.exchange(packed(environment)))) {}

CallEnvironmentScope::~CallEnvironmentScope() { currentEnvironment = packed(outer_); }

const char* toString(X87Precision precision) {
  switch (precision) {
    case X87Precision::Single24: return "24-bit";
    case X87Precision::Double53: return "53-bit";
    case X87Precision::Extended64: return "64-bit";
  }
  return "?";
}

void setCallPrecision(X87Precision precision) { currentPrecision = precision; }

FpuCallGuard::FpuCallGuard(const char* what) : what_(what), outer_(readFpuState()), enclosing_(innermostGuard) {
  inner_ = withEnvironment(withPrecision(outer_, currentPrecision.load()), unpacked(currentEnvironment.load()));
  writeFpuState(inner_);
  innermostGuard = this;
}

void checkHostCallControl() {
  const FpuCallGuard* guard = innermostGuard;
  if (guard == nullptr) return;
  const FpuState now = readFpuState();
  if (sameControl(now, guard->inner_)) return;
  char text[160];
  std::snprintf(text, sizeof text,
                "a host call from %s ran with the FPU control changed: x87 %04x -> %04x, MXCSR %08x -> %08x",
                guard->what_, guard->inner_.x87Control, now.x87Control, static_cast<unsigned>(guard->inner_.mxcsr),
                static_cast<unsigned>(now.mxcsr));
  reportRuleViolation(text);
}

FpuCallGuard::~FpuCallGuard() {
  innermostGuard = enclosing_;
  const FpuState after = readFpuState();
  if (!sameControl(after, inner_)) {
    char text[160];
    std::snprintf(text, sizeof text, "%s returned with the FPU control changed: x87 %04x -> %04x, MXCSR %08x -> %08x",
                  what_, inner_.x87Control, after.x87Control, static_cast<unsigned>(inner_.mxcsr),
                  static_cast<unsigned>(after.mxcsr));
    reportRuleViolation(text);
  }
  writeFpuState(outer_);
}

}  // namespace qym::host
