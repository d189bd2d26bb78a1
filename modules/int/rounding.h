// The Rounding Mode setting and the conversion of a float result to an Int
// pin value, shared by every module on Int pins.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace qym {

enum class RoundingMode : std::int16_t { Truncate = 0, RoundOff = 1, RoundUp = 2 };

// The entry list of the "Rounding Mode" pin.
inline constexpr const char* kRoundingModeList = "Truncate=0,Round Off,Round Up";

// The constant each mode subtracts before rounding to nearest, exactly.
inline constexpr double kTruncateOffset = 0.49999991059303284;   // 0.5 - 1.5 * 2^-24
inline constexpr double kRoundOffOffset = -8.940696716308594e-08;  // -1.5 * 2^-24
inline constexpr double kRoundUpOffset = -0.4999999701976776;     // -(0.5 - 2^-25)

static_assert(kTruncateOffset == 0.5 - 1.5 / 16777216.0);
static_assert(kRoundOffOffset == -1.5 / 16777216.0);
static_assert(kRoundUpOffset == -(0.5 - 1.0 / 33554432.0));

// 1 selects RoundOff, 2 RoundUp, every other value Truncate.
constexpr double roundingOffset(std::int32_t mode) {
  switch (mode) {
    case static_cast<std::int32_t>(RoundingMode::RoundOff):
      return kRoundOffOffset;
    case static_cast<std::int32_t>(RoundingMode::RoundUp):
      return kRoundUpOffset;
    default:
      return kTruncateOffset;
  }
}

inline constexpr std::int32_t kIntOutOfRange = std::numeric_limits<std::int32_t>::min();

// x - offset, rounded to the nearest integer with ties to even; NaN and
// anything outside the 32-bit range give -2147483648. The rounding is done
// by hand so that it does not depend on the thread's rounding mode.
inline std::int32_t toInt(float x, double offset) {
  const double d = static_cast<double>(x) - offset;
  if (std::isnan(d)) return kIntOutOfRange;
  double r = std::floor(d);
  const double fraction = d - r;  // exact: d and r are within one unit
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  if (r < -2147483648.0 || r > 2147483647.0) return kIntOutOfRange;
  return static_cast<std::int32_t>(r);
}

}  // namespace qym
