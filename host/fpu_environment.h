// The floating-point control state of the calling thread, which belongs to
// the host: a module must leave it as it found it, and its results must not
// depend on it. Our host sets the x87 precision control, and the rounding,
// flush-to-zero and denormals-are-zero controls a test chooses, before every
// call into a module, and checks both control words afterwards.
#pragma once

#include <cstdint>
#include <string>

namespace qym::host {

enum class X87Precision { Single24, Double53, Extended64 };

// The rounding direction, set in MXCSR and in the x87 control word alike
// (as fesetround does).
enum class Rounding { Nearest, Down, Up, TowardZero };

// What a host may choose for its thread beside the x87 precision.
struct CallEnvironment {
  Rounding rounding = Rounding::Nearest;
  bool flushToZero = false;       // MXCSR FTZ
  bool denormalsAreZero = false;  // MXCSR DAZ

  friend bool operator==(const CallEnvironment&, const CallEnvironment&) = default;
};

struct FpuState {
  std::uint16_t x87Control = 0;  // 0 where there is no x87 unit
  std::uint32_t mxcsr = 0;       // 0 where there is no SSE unit

  friend bool operator==(const FpuState&, const FpuState&) = default;
};

FpuState readFpuState();
void writeFpuState(const FpuState& state);
// `state` with its precision-control bits set to `precision`.
FpuState withPrecision(FpuState state, X87Precision precision);
// `state` with the rounding, FTZ and DAZ bits of `environment`.
FpuState withEnvironment(FpuState state, CallEnvironment environment);
const char* toString(X87Precision precision);
const char* toString(Rounding rounding);
// For test messages: "nearest", "down, FTZ, DAZ", ...
std::string toString(CallEnvironment environment);

// The precision that every call into a module is made with (default:
// Extended64, what a fresh thread has on Linux; 53 bits is the Windows default).
void setCallPrecision(X87Precision precision);

// The rounding and flushing every call into a module is made with (default:
// nearest, neither FTZ nor DAZ), for the lifetime of the scope.
class CallEnvironmentScope {
 public:
  explicit CallEnvironmentScope(CallEnvironment environment);
  ~CallEnvironmentScope();
  CallEnvironmentScope(const CallEnvironmentScope&) = delete;
  CallEnvironmentScope& operator=(const CallEnvironmentScope&) = delete;

 private:
  CallEnvironment outer_;
};

// Runs `call` with the call precision set, then checks and restores the
// control state. Nested guards (a module calling back into the host, which
// calls into the module again) check only at their own level. While a guard
// is active on a thread, a host call from the module must find the control
// state the guard set: the host's code runs in the host's environment
// (checkHostCallControl).
// Called by our host's callback: reports a rule violation when the module
// calls the host with control bits other than those of the innermost guard
// on this thread (nothing to check outside a guard).
void checkHostCallControl();

class FpuCallGuard {
 public:
  explicit FpuCallGuard(const char* what);
  ~FpuCallGuard();
  FpuCallGuard(const FpuCallGuard&) = delete;
  FpuCallGuard& operator=(const FpuCallGuard&) = delete;

 private:
  friend void checkHostCallControl();
  const char* what_;
  FpuState outer_;
  FpuState inner_;
  const FpuCallGuard* enclosing_;
};

}  // namespace qym::host
