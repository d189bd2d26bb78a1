// The Rounding Mode setting and the conversion of a float result to an Int
// pin value, shared by every module on Int pins.
#pragma once

#include <cstdint>
#include <limits>

namespace qym {

enum class RoundingMode : std::int16_t { Truncate = 0, RoundOff = 1, RoundUp = 2 };

// The entry list of the "Rounding Mode" pin.
inline constexpr const char* kRoundingModeList = "Truncate=0,Round Off,Round Up";

// The constant each mode subtracts before rounding to nearest, exactly.
inline constexpr double kTruncateOffset = 0.49999991059303284;     // 0.5 - 1.5 * 2^-24
inline constexpr double kRoundOffOffset = -8.940696716308594e-08;  // -1.5 * 2^-24
inline constexpr double kRoundUpOffset = -0.4999999701976776;      // -(0.5 - 2^-25)

static_assert(kTruncateOffset == 0.5 - 1.5 / 16777216.0);
static_assert(kRoundOffOffset == -1.5 / 16777216.0);
static_assert(kRoundUpOffset == -(0.5 - 1.0 / 33554432.0));

// 1 selects RoundOff, 2 RoundUp, every other value Truncate.
constexpr double roundingOffset(std::int32_t mode) {
  switch (mode) {
    case static_cast<std::int32_t>(RoundingMode::RoundOff): return kRoundOffOffset;
    case static_cast<std::int32_t>(RoundingMode::RoundUp): return kRoundUpOffset;
    default: return kTruncateOffset;
  }
}

inline constexpr std::int32_t kIntOutOfRange = std::numeric_limits<std::int32_t>::min();

// x - offset, rounded to the nearest integer with ties to even; NaN and
// anything that rounds outside the 32-bit range give -2147483648. Plain
// double arithmetic and a truncating conversion, no libm call: nothing runs
// on the x87 unit, and the tie rule does not depend on the rounding mode.
inline std::int32_t toInt(float x, double offset) {
  const double d = static_cast<double>(x) - offset;
  // In range exactly when the rounded value is; false for NaN. The lower
  // bound is a tie that goes to the even -2147483648, the upper one a tie
  // that goes to 2147483648.
  if (!(d >= -2147483648.5 && d < 2147483647.5)) return kIntOutOfRange;
  const auto truncated = static_cast<std::int64_t>(static_cast<std::int32_t>(d));
  const double fraction = d - static_cast<double>(truncated);  // exact, within (-1, 1)
  const bool odd = (truncated & 1) != 0;
  std::int64_t rounded = truncated;
  if (fraction > 0.5 || (fraction == 0.5 && odd)) ++rounded;
  if (fraction < -0.5 || (fraction == -0.5 && odd)) --rounded;
  return static_cast<std::int32_t>(rounded);
}

}  // namespace qym
