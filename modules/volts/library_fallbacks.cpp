#include "modules/volts/library_fallbacks.h"

#include <bit>
#include <cmath>

#include "modules/volts/static_operands.h"

namespace qym::volts {
namespace {

// The operands are volatile so that the compiler cannot fold the call into a
// NaN of its own.
std::uint32_t libraryNaNBits(double (*call)(double, double), double x, double y) {
  volatile double vx = x, vy = y;
  return std::bit_cast<std::uint32_t>(single(call(vx, vy) * wide(kTenth)));
}
std::uint32_t libraryFmodNaNBits(double x, double y) {
  volatile double vx = x, vy = y;
  return std::bit_cast<std::uint32_t>(single(std::fmod(vx, vy)));
}
double libraryPow(double x, double y) { return std::pow(x, y); }

}  // namespace

// Defined once here, not as inline variables in the header: each file that
// includes the header would carry its own start-up code for them.
const std::uint32_t kInvalidPowBits = libraryNaNBits(libraryPow, -1.5, 0.5);
const std::uint32_t kPowOfNaNExponentBits =
    libraryNaNBits(libraryPow, 2.0, std::bit_cast<double>(0xFFF8000000000000ULL));
const std::uint32_t kFmodByZeroBits = libraryFmodNaNBits(1.5, 0.0);
const std::uint32_t kFmodOfInfinityBits = libraryFmodNaNBits(INFINITY, 1.5);

}  // namespace qym::volts
