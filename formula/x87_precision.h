// On 32-bit x86 the C runtime computes pow, log and fmod on the x87 unit,
// whose precision control belongs to the host's thread: at 24 or 53 bits the
// double results drift by many units in the last place. Code that calls those
// functions holds an ExtendedPrecisionScope, which sets 64-bit precision for
// its lifetime and puts the host's control word back afterwards. Elsewhere
// (x86-64, where the runtime uses SSE) it does nothing.
#pragma once

#include <cstdint>

namespace qym {

class ExtendedPrecisionScope {
 public:
#if defined(__i386__) || defined(_M_IX86)
  ExtendedPrecisionScope() noexcept {
    asm volatile("fnstcw %0" : "=m"(saved_));
    const std::uint16_t extended = saved_ | kPrecisionControlMask;
    if (extended != saved_) {
      asm volatile("fldcw %0" : : "m"(extended));
      changed_ = true;
    }
  }
  ~ExtendedPrecisionScope() {
    if (changed_) asm volatile("fldcw %0" : : "m"(saved_));
  }
#else
  // User-provided, not defaulted: a scope is a variable that is never read,
  // and a trivial one would draw an unused-variable warning here.
  ExtendedPrecisionScope() noexcept {}
#endif
  ExtendedPrecisionScope(const ExtendedPrecisionScope&) = delete;
  ExtendedPrecisionScope& operator=(const ExtendedPrecisionScope&) = delete;

 private:
#if defined(__i386__) || defined(_M_IX86)
  static constexpr std::uint16_t kPrecisionControlMask = 0x0300;  // PC = 11: 64-bit significand
  std::uint16_t saved_ = 0;
  bool changed_ = false;
#endif
};

}  // namespace qym
