// The arithmetic vocabulary of the Volts kernels: the single-precision
// constants, the widening and the single rounding, and what a static input
// contributes.
//
// Pin values stand for ten times as many volts. Every cell is computed in
// double precision from the float operands and rounded to float once, at the
// store; the factor 0.1 is always the float `kTenth`, never a double 0.1.
#pragma once

#include <bit>
#include <cstdint>

namespace qym::volts {

inline constexpr float kTen = 10.0F;
inline constexpr float kTenth = std::bit_cast<float>(std::uint32_t{0x3DCCCCCD});  // 0.100000001490116...
inline constexpr float kHalf = 0.5F;
static_assert(kTenth == 0.1F);

constexpr double wide(float x) { return static_cast<double>(x); }
constexpr float single(double x) { return static_cast<float>(x); }

// What a static input's value x contributes, computed once per pin update.
struct StaticOperands {
  float value;       // x
  float ten;         // single(10·x)
  float tenth;       // single(x·tenth)
  float tenthOver;   // single(single(1/x)·tenth): the reciprocal is rounded first
  float oneOverTen;  // single(1/(10·x)), 10·x in double; ±∞ for x = 0
};

inline StaticOperands deriveStaticOperands(float x) {
  return {
      x,
      single(10.0 * wide(x)),
      single(wide(x) * wide(kTenth)),
      single(wide(single(1.0 / wide(x))) * wide(kTenth)),
      single(1.0 / (10.0 * wide(x))),
  };
}

}  // namespace qym::volts
