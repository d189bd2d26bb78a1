// The floating-point environment at a module's entries.
//
// The host owns the thread's floating-point control: SSE's MXCSR and, on
// 32-bit x86, the x87 control word. Every result of a module is defined as
// computed in round-to-nearest with gradual underflow, so each entry that
// computes holds an EntryEnvironment: it sets the rounding control of both
// units to nearest and clears flush-to-zero (FTZ) and denormals-are-zero
// (DAZ) for the length of the call, and puts the host's control back when it
// ends. The exception masks are left as the host set them, and exception
// flags raised meanwhile stay raised.
//
// FTZ and DAZ are the host's choice, not an accident of its environment: the
// scope remembers them, so that the code behind it can apply them to its
// inputs and outputs as its contract defines (the audio-rate module reads a
// subnormal sample as a zero of its sign under DAZ and writes no subnormal
// sample under FTZ).
//
// A host that already runs in round-to-nearest without FTZ and DAZ pays one
// STMXCSR (and on 32-bit x86 one FNSTCW) per entry: the control words are
// written only where they differ. Entries that the host calls at a high
// rate (the audio-rate kernels) test the environment with
// sseControlIsDefined first, which is cheaper still.
#pragma once

#include <cstdint>

#if defined(__SSE__) || defined(__x86_64__)
#include <emmintrin.h>
#include <xmmintrin.h>
#define QYM_FRAME_HAS_SSE 1
#endif

namespace qym {

inline constexpr std::uint32_t kMxcsrFlags = 0x003F;  // sticky exception flags
inline constexpr std::uint32_t kMxcsrDenormalsAreZero = 0x0040;
inline constexpr std::uint32_t kMxcsrRounding = 0x6000;  // 00: nearest
inline constexpr std::uint32_t kMxcsrFlushToZero = 0x8000;
inline constexpr std::uint16_t kX87Rounding = 0x0C00;  // 00: nearest

// The control state one call runs with: the host's, or the defined one.
struct FloatControl {
  std::uint32_t mxcsr = 0;
  std::uint16_t x87 = 0;

  bool denormalsAreZero() const { return (mxcsr & kMxcsrDenormalsAreZero) != 0; }
  bool flushesToZero() const { return (mxcsr & kMxcsrFlushToZero) != 0; }
  // The same masks, with nearest rounding and gradual underflow.
  FloatControl defined() const {
    return {mxcsr & ~(kMxcsrRounding | kMxcsrFlushToZero | kMxcsrDenormalsAreZero),
            static_cast<std::uint16_t>(x87 & ~kX87Rounding)};
  }
  friend bool operator==(const FloatControl&, const FloatControl&) = default;
};

[[gnu::always_inline]] inline FloatControl readFloatControl() {
  FloatControl control;
#if defined(QYM_FRAME_HAS_SSE)
  control.mxcsr = _mm_getcsr();
#endif
#if defined(__i386__)
  asm volatile("fnstcw %0" : "=m"(control.x87));
#endif
  return control;
}

// Writes `to`'s control bits; the exception flags of the MXCSR are the
// current ones, so that nothing raised since the last write is lost.
[[gnu::always_inline]] inline void writeFloatControl(const FloatControl& from, const FloatControl& to) {
#if defined(QYM_FRAME_HAS_SSE)
  if (from.mxcsr != to.mxcsr) _mm_setcsr((to.mxcsr & ~kMxcsrFlags) | (_mm_getcsr() & kMxcsrFlags));
#endif
#if defined(__i386__)
  if (from.x87 != to.x87) asm volatile("fldcw %0" : : "m"(to.x87));
#endif
  (void)from;
  (void)to;
}

// True when the host runs in the defined environment already: the common
// case, which needs no write of either control word.
[[gnu::always_inline]] inline bool hostControlIsDefined() {
  const FloatControl control = readFloatControl();
  return control == control.defined();
}

// The same answer for MXCSR alone, found without reading it: one vector
// addition whose lanes come out otherwise under any other rounding (lanes 0
// and 1 are 1 ± 0.75 units in the last place), under FTZ (lane 2, a
// subnormal sum) or under DAZ (lane 3, a subnormal operand), compared as
// integers (a float comparison would itself see DAZ). On some processors
// STMXCSR costs as much as a kernel call of a few samples; this costs an
// addition and a comparison, and raises only the inexact and denormal flags.
[[gnu::always_inline]] inline bool sseControlIsDefined() {
#if defined(QYM_FRAME_HAS_SSE) && defined(__SSE2__)
  __m128 sum = _mm_setr_ps(1.0F, -1.0F, 0x1p-126F, 0x1p-149F);
  const __m128 addend = _mm_setr_ps(0x1.8p-24F, -0x1.8p-24F, -0x1p-127F, 0.0F);
  // Out of the compiler's sight, which would fold it in the default environment.
  asm("addps %1, %0" : "+x"(sum) : "x"(addend));
  const __m128i expected = _mm_setr_epi32(0x3F800001, static_cast<int>(0xBF800001U), 0x00400000, 0x00000001);
  return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(sum), expected)) == 0xFFFF;
#else
  const FloatControl control = readFloatControl();
  return control.mxcsr == control.defined().mxcsr;
#endif
}

// The x87 rounding control alone (always nearest where there is no x87 code).
[[gnu::always_inline]] inline bool x87RoundsToNearest() {
#if defined(__i386__)
  std::uint16_t control = 0;
  asm volatile("fnstcw %0" : "=m"(control));
  return (control & kX87Rounding) == 0;
#else
  return true;
#endif
}

// The host's FTZ choice as the thread holds it now (outside an entry's scope).
[[gnu::always_inline]] inline bool flushToZeroIsSet() {
#if defined(QYM_FRAME_HAS_SSE)
  return (_mm_getcsr() & kMxcsrFlushToZero) != 0;
#else
  return false;
#endif
}

class EntryEnvironment {
 public:
  [[gnu::always_inline]] EntryEnvironment() noexcept : host_(readFloatControl()), defined_(host_.defined()) {
    writeFloatControl(host_, defined_);
  }
  [[gnu::always_inline]] ~EntryEnvironment() { writeFloatControl(defined_, host_); }
  EntryEnvironment(const EntryEnvironment&) = delete;
  EntryEnvironment& operator=(const EntryEnvironment&) = delete;

  const FloatControl& host() const { return host_; }
  const FloatControl& defined() const { return defined_; }
  bool hostDenormalsAreZero() const { return host_.denormalsAreZero(); }
  bool hostFlushesToZero() const { return host_.flushesToZero(); }

 private:
  FloatControl host_;
  FloatControl defined_;
};

// For the length of a call out to the host from inside an entry: the host's
// own control is back while its code runs, and the defined one afterwards.
class HostControlWindow {
 public:
  explicit HostControlWindow(const EntryEnvironment* entry) noexcept : entry_(entry) {
    if (entry_ != nullptr) writeFloatControl(entry_->defined(), entry_->host());
  }
  ~HostControlWindow() {
    if (entry_ != nullptr) writeFloatControl(entry_->host(), entry_->defined());
  }
  HostControlWindow(const HostControlWindow&) = delete;
  HostControlWindow& operator=(const HostControlWindow&) = delete;

 private:
  const EntryEnvironment* entry_;
};

// Marks `entry` as the environment of the call an instance is handling, and
// takes the mark back to what it was when the call ends (calls nest through
// host calls).
class EntryMark {
 public:
  EntryMark(const EntryEnvironment*& mark, const EntryEnvironment* entry) : mark_(mark), outer_(mark) { mark_ = entry; }
  ~EntryMark() { mark_ = outer_; }
  EntryMark(const EntryMark&) = delete;
  EntryMark& operator=(const EntryMark&) = delete;

  const EntryEnvironment* outer() const { return outer_; }

 private:
  const EntryEnvironment*& mark_;
  const EntryEnvironment* outer_;
};

}  // namespace qym
