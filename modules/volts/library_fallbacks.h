// The library's part in the lanes of the pow and fmod kernels: the lanes it
// must compute, counted, and the NaNs it makes, which the lanes copy.
#pragma once

#include <atomic>
#include <cstdint>

namespace qym::volts {

// Lanes the four-lane pow and fmod kernels handed to the library, counted
// for the tests (this is touched only on that rare path).
inline std::atomic<std::uint32_t> libraryFallbacks{0};

// The float bits of the library's NaN for an invalid operation without a NaN
// operand: the lanes give exactly these, so that a sample does not depend on
// whether a lane or the library computed it (on how a host slices its
// blocks). Found once, at start-up, by calling the library
// (library_fallbacks.cpp).
//  - pow of a negative base with a non-integral exponent, times tenth;
//  - pow of a number with the NaN that an invalid operation makes (the root
//    index of a zero), times tenth;
//  - fmod with a zero divisor, and of an infinite dividend.
extern const std::uint32_t kInvalidPowBits;
extern const std::uint32_t kPowOfNaNExponentBits;
extern const std::uint32_t kFmodByZeroBits;
extern const std::uint32_t kFmodOfInfinityBits;

namespace sse {

// Samples c[i] whose bit i is set in `undecided`, replaced by
// `definition(i)` (the cell computed by the library). Not inlined: it is the
// rare path.
template <class Definition>
[[gnu::noinline, gnu::cold]] void patchUndecided(float* c, int undecided, Definition definition) {
  for (int i = 0; undecided != 0; ++i, undecided >>= 1) {
    if ((undecided & 1) != 0) {
      c[i] = definition(i);
      libraryFallbacks.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

}  // namespace sse
}  // namespace qym::volts
