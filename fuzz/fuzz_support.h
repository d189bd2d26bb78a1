// What every fuzz program shares: the property check that turns a broken
// property into a finding, and the decoding of input bytes into the values
// a host, a patch or a user can send, biased towards the ones that break
// arithmetic (zeros of both signs, NaNs, infinities, subnormals, extremes,
// the edges of the float and integer ranges).
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>

namespace qym::fuzz {

// The Calculate propagation as the models' oracle, written from the table
// and not taken from the modules' own: 0 = A, 1 = B, 2 = C, what each mode
// solves at start-up and after a change of A, B or C.
inline constexpr std::array<int, 9> kAtStartup{2, 2, 2, 1, 1, 1, 0, 0, 0};
inline constexpr std::array<std::array<int, 3>, 9> kAfterChange{{
    {2, 2, 2},
    {2, 2, 1},
    {2, 2, 0},
    {1, 1, 1},
    {1, 2, 1},
    {1, 0, 1},
    {0, 0, 0},
    {2, 0, 0},
    {1, 0, 0},
}};

// A property that must hold; a failure is a finding: it is printed and the
// program aborts, which libFuzzer reports with the input that caused it.
// `what` is the text, or a function that makes it, so that checks on hot
// paths build no text unless they fail.
// (clang 14 has no std::source_location; its builtins give the caller's place.)
template <class What>
void check(bool holds, What&& what, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (holds) return;
  std::string text;
  if constexpr (std::is_invocable_v<What>) {
    text = what();
  } else {
    text = what;
  }
  std::fprintf(stderr, "\n*** property failed at %s:%d: %s\n", file, line, text.c_str());
  std::abort();
}

inline std::uint32_t bitsOf(float f) { return std::bit_cast<std::uint32_t>(f); }
inline float floatOf(std::uint32_t bits) { return std::bit_cast<float>(bits); }

inline std::string describe(float f) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g (0x%08X)", static_cast<double>(f), bitsOf(f));
  return text;
}

inline constexpr std::array<std::uint32_t, 34> kSpecialFloatBits{
    0x00000000,  // +0
    0x80000000,  // -0
    0x3F800000,  // 1
    0xBF800000,  // -1
    0x3F000000,  // 0.5
    0x40000000,  // 2
    0x40400000,  // 3
    0xC0E00000,  // -7
    0x3E4CCCCD,  // 0.2
    0x3E99999A,  // 0.3
    0x3DCCCCCD,  // 0.1
    0x40200000,  // 2.5
    0xC0200000,  // -2.5
    0x7F800000,  // +inf
    0xFF800000,  // -inf
    0x7FC00000,  // quiet NaN
    0xFFC00000,  // negative quiet NaN
    0x7FA00005,  // signalling NaN with a payload
    0x7F7FFFFF,  // largest float
    0xFF7FFFFF,  // most negative float
    0x00800000,  // smallest normal
    0x00000001,  // smallest subnormal
    0x807FFFFF,  // largest negative subnormal
    0x4B800000,  // 2^24
    0x4B800001,  // 2^24 + 2
    0x4F000000,  // 2^31
    0xCF000000,  // -2^31
    0x4EFFFFFF,  // 2147483520, the largest float below 2^31
    0x3F7FFFFF,  // 0.99999994
    0x3EFFFFFF,  // 0.49999997
    0x7149F2CA,  // 1e30
    0x7F61B1E6,  // 3e38
    0x32ABCC77,  // 2e-8
    0x3F800001,  // 1 + 2^-23
};

inline constexpr std::array<std::int32_t, 22> kSpecialInts{
    0,          1,      -1, 2,  3,     7,      -7,    8,        9,          12,
    15,         16,     20, -2, 32767, -32768, 65536, 16777217, 2147483647, -2147483647 - 1,
    2147483584, 100000,
};

// The input bytes, read as the values a host sends.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : provider_(data, size) {}

  bool empty() { return provider_.remaining_bytes() == 0; }
  std::uint8_t byte() { return provider_.ConsumeIntegral<std::uint8_t>(); }
  bool flag() { return provider_.ConsumeBool(); }
  template <class T>
  T inRange(T low, T high) {
    return provider_.ConsumeIntegralInRange<T>(low, high);
  }
  std::uint32_t word() { return provider_.ConsumeIntegral<std::uint32_t>(); }

  // Mostly special values, otherwise small whole numbers, fractions or raw bits.
  float anyFloat() {
    switch (inRange<int>(0, 5)) {
      case 0:
      case 1: return floatOf(kSpecialFloatBits[inRange<std::size_t>(0, kSpecialFloatBits.size() - 1)]);
      case 2: return static_cast<float>(inRange<int>(-16, 16));
      case 3: return static_cast<float>(inRange<int>(-64, 64)) / 8.0F;
      default: return floatOf(word());
    }
  }

  std::int32_t anyInt() {
    switch (inRange<int>(0, 3)) {
      case 0:
      case 1: return kSpecialInts[inRange<std::size_t>(0, kSpecialInts.size() - 1)];
      case 2: return inRange<std::int32_t>(-20, 20);
      default: return static_cast<std::int32_t>(word());
    }
  }

  // A formula or list number: mostly inside its list, sometimes just outside
  // or anywhere.
  std::int32_t listValue(std::int32_t last) {
    switch (inRange<int>(0, 5)) {
      case 0: return anyInt();
      case 1: return inRange<std::int32_t>(-3, last + 3);
      default: return inRange<std::int32_t>(0, last);
    }
  }

 private:
  FuzzedDataProvider provider_;
};

}  // namespace qym::fuzz
