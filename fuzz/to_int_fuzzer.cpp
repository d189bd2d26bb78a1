// `toInt` and the Rounding Mode offsets, for any float and any mode value:
//  - the offsets are the three exact constants, and every mode value other
//    than 1 and 2 selects Truncate's;
//  - the result is x minus the offset (rounded to double) rounded to the
//    nearest integer, ties to even, or -2147483648 when that difference is
//    NaN or its rounding lies outside the 32-bit range;
//  - a whole number inside the 32-bit range comes through every mode unchanged;
//  - inside the range the conversion never decreases as x grows.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "modules/shared/rounding.h"

namespace {

using qym::fuzz::check;
using qym::fuzz::describe;

constexpr double kTruncate = 0.5 - 1.5 / 16777216.0;
constexpr double kRoundOff = -1.5 / 16777216.0;
constexpr double kRoundUp = -(0.5 - 1.0 / 33554432.0);
constexpr std::int32_t kOutOfRange = -2147483647 - 1;

double offsetFor(std::int32_t mode) {
  if (mode == 1) return kRoundOff;
  if (mode == 2) return kRoundUp;
  return kTruncate;
}

std::int32_t expectedToInt(float x, double offset) {
  const double d = static_cast<double>(x) - offset;
  if (std::isnan(d)) return kOutOfRange;
  const double r = std::nearbyint(d);  // the default environment: to nearest, ties to even
  if (r < -2147483648.0 || r > 2147483647.0) return kOutOfRange;
  return static_cast<std::int32_t>(r);
}

bool wholeInRange(float x) {
  return std::isfinite(x) && std::trunc(x) == x && x >= -2147483648.0F && x < 2147483648.0F;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check(std::fegetround() == FE_TONEAREST, "the fuzzer runs in the default rounding mode");
  qym::fuzz::Input input(data, size);
  while (!input.empty()) {
    const std::int32_t mode = input.flag() ? input.inRange<std::int32_t>(-1, 3) : input.anyInt();
    const float x = input.anyFloat();
    const double offset = qym::roundingOffset(mode);
    check(offset == offsetFor(mode),
          [&] { return std::string("roundingOffset(" + std::to_string(mode) + ") is the wrong offset"); });

    const std::int32_t got = qym::toInt(x, offset);
    const auto call = [&] {
      return "toInt(" + describe(x) + ", mode " + std::to_string(mode) + ") gave " + std::to_string(got);
    };
    check(got == expectedToInt(x, offset),
          [&] { return std::string(call() + ", expected " + std::to_string(expectedToInt(x, offset))); });

    if (wholeInRange(x)) {
      for (const double each : {kTruncate, kRoundOff, kRoundUp}) {
        check(qym::toInt(x, each) == static_cast<std::int32_t>(x),
              [&] { return std::string("a whole number in range must survive every mode: " + call()); });
      }
    }
    const float above = std::nextafter(x, INFINITY);
    const std::int32_t next = qym::toInt(above, offset);
    if (got != kOutOfRange && next != kOutOfRange && std::isfinite(above)) {
      check(next >= got, [&] { return std::string(call() + " but the next float up gave " + std::to_string(next)); });
    }
  }
  return 0;
}
