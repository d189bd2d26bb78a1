// A 32-bit float carried as its bit pattern.
//
// On 32-bit x86 a function returns a float on the x87 stack, and loading a
// signalling NaN there quiets it (0x7FA00001 comes back as 0x7FE00001). A
// value whose bits must survive (a pin value the module copies, an operand
// min, max or eql hands on) therefore crosses every function boundary as
// FloatBits, which is returned in an integer register or through memory.
// The conversions are forced inline, so that they are no boundary of their
// own at any optimisation level.
#pragma once

#include <bit>
#include <cstdint>

namespace qym {

struct FloatBits {
  std::uint32_t bits = 0;

  [[gnu::always_inline]] static constexpr FloatBits of(float value) { return {std::bit_cast<std::uint32_t>(value)}; }
  [[gnu::always_inline]] constexpr float value() const { return std::bit_cast<float>(bits); }

  friend constexpr bool operator==(FloatBits, FloatBits) = default;
};

static_assert(sizeof(FloatBits) == 4);

}  // namespace qym
