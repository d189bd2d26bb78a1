// Operands for the rows that call pow and fmod (6 to 11), chosen where a
// lane evaluation could part from the library: ordinary audio values,
// negative bases with integral and fractional exponents, bases near 1 with
// large exponents, results near the ends of the float range (overflow, the
// subnormals, underflow to zero), subnormal operands, exact multiples and
// huge quotients for fmod, a decaying signal's operands, and the special
// values.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "formula/formula.h"

namespace qym::volts_cases {

inline float fromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

inline const std::vector<float>& specials() {
  static const std::vector<float> values = {0.0F,
                                            -0.0F,
                                            1.0F,
                                            -1.0F,
                                            0.1F,
                                            -0.1F,
                                            0.5F,
                                            -0.5F,
                                            std::numeric_limits<float>::infinity(),
                                            -std::numeric_limits<float>::infinity(),
                                            std::numeric_limits<float>::quiet_NaN(),
                                            fromBits(0xFFC12345U),
                                            std::numeric_limits<float>::denorm_min(),
                                            -fromBits(0x007FFFFFU),
                                            std::numeric_limits<float>::min(),
                                            std::numeric_limits<float>::max(),
                                            -std::numeric_limits<float>::max(),
                                            1e-20F,
                                            1e20F,
                                            3.2F,
                                            -12.8F};
  return values;
}

// (A, B) pairs for `formula`, as pin values; rows 7, 9 and 11 get the pairs
// of 6, 8 and 10 with A and B exchanged, so that the base, dividend or
// radicand is always the first of the row's library call.
class LibraryCases {
 public:
  explicit LibraryCases(std::uint32_t seed) : random_(seed) {}

  std::vector<std::pair<float, float>> make(FormulaId formula, std::size_t n) {
    std::vector<std::pair<float, float>> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      std::pair<float, float> p;
      switch (formula) {
        case FormulaId::AModB:
        // Runs of sixteen take turns: ordinary operands, the mix, a decaying
        // signal's, the mix; so that whole eight-lane blocks take each of
        // the lanes' ways.
        case FormulaId::BModA:
          switch ((i / 16) % 4) {
            case 0: p = ordinaryRemainderOperands(); break;
            case 2: p = decayingRemainderOperands(); break;
            default: p = remainderOperands(); break;
          }
          break;
        case FormulaId::APowB:
        case FormulaId::BPowA: p = powerOperands(); break;
        default: p = rootOperands(); break;
      }
      const bool swapped = formula == FormulaId::BModA || formula == FormulaId::BPowA || formula == FormulaId::BRootA;
      out.push_back(swapped ? std::pair{p.second, p.first} : p);
    }
    return out;
  }

 private:
  float uniform(float low, float high) { return std::uniform_real_distribution<float>(low, high)(random_); }
  float logUniform(double low, double high) {
    return static_cast<float>(std::exp(std::uniform_real_distribution<double>(std::log(low), std::log(high))(random_)));
  }
  float signedRandomly(float x) { return random_() % 2 ? -x : x; }
  float special() { return specials()[random_() % specials().size()]; }
  float subnormal() { return signedRandomly(fromBits(1U + static_cast<std::uint32_t>(random_()) % 0x007FFFFFU)); }
  float tiny() { return signedRandomly(fromBits(static_cast<std::uint32_t>(random_()) & 0x01FFFFFFU)); }
  float anyBits() { return fromBits(static_cast<std::uint32_t>(random_())); }

  // (base, exponent) for pow(10·base, 10·exponent).
  std::pair<float, float> powerOperands() {
    switch (random_() % 9) {
      case 0: return {uniform(-2.0F, 2.0F), uniform(-2.0F, 2.0F)};
      case 1: return {uniform(0.0F, 1.0F), uniform(-1.0F, 1.0F)};
      // Negative bases: 10·(k/2) = 5k is integral, the others are not.
      case 2: return {-logUniform(1e-3, 3.0), static_cast<float>(static_cast<int>(random_() % 17) - 8) * 0.5F};
      case 3: return {-logUniform(1e-3, 3.0), uniform(-1.0F, 1.0F)};
      // Bases near 1 (10·A near 1) with large exponents.
      case 4: {
        const float base =
            fromBits(std::bit_cast<std::uint32_t>(0.1F) + static_cast<std::uint32_t>(random_() % 2001) - 1000);
        return {base, signedRandomly(logUniform(1.0, 1e6))};
      }
      // Results near the float range's ends: 2^t with t near 128, −126, −149.
      case 5: {
        const float base = logUniform(1e-3, 1e3);
        const double log2Base = std::log2(10.0 * static_cast<double>(base));
        const double targets[] = {128.0, -126.0, -149.0, -150.0, 127.5};
        const double t = targets[random_() % 5] + std::uniform_real_distribution<double>(-1.0, 1.0)(random_);
        return {base, static_cast<float>(t / log2Base / 10.0)};
      }
      case 6: return {random_() % 2 ? subnormal() : tiny(), random_() % 2 ? uniform(-1.0F, 1.0F) : tiny()};
      case 7:
        return {random_() % 2 ? special() : uniform(-2.0F, 2.0F), random_() % 2 ? special() : uniform(-2.0F, 2.0F)};
      default: return {anyBits(), anyBits()};
    }
  }

  // (radicand, index) for pow(10·radicand, r(single(10·index))).
  std::pair<float, float> rootOperands() {
    switch (random_() % 8) {
      case 0: return {uniform(-2.0F, 2.0F), uniform(-2.0F, 2.0F)};
      case 1: return {uniform(0.0F, 1.0F), uniform(0.05F, 1.0F)};
      case 2: return {-logUniform(1e-3, 3.0), uniform(-1.0F, 1.0F)};
      // Radicands near 1 with small indices (large exponents).
      case 3: {
        const float base =
            fromBits(std::bit_cast<std::uint32_t>(0.1F) + static_cast<std::uint32_t>(random_() % 2001) - 1000);
        return {base, signedRandomly(logUniform(1e-7, 1e-2))};
      }
      case 4: {
        const float base = logUniform(1e-3, 1e3);
        const double log2Base = std::log2(10.0 * static_cast<double>(base));
        const double targets[] = {128.0, -126.0, -149.0};
        const double t = targets[random_() % 3] + std::uniform_real_distribution<double>(-1.0, 1.0)(random_);
        return {base, static_cast<float>(log2Base / t / 10.0)};
      }
      case 5: return {random_() % 2 ? subnormal() : tiny(), random_() % 2 ? uniform(-1.0F, 1.0F) : tiny()};
      case 6:
        return {random_() % 2 ? special() : uniform(-2.0F, 2.0F), random_() % 2 ? special() : uniform(-2.0F, 2.0F)};
      default: return {anyBits(), anyBits()};
    }
  }

  // Exact multiples: a divisor of 12 significant bits times a small integer
  // is a float.
  std::pair<float, float> exactMultipleOperands() {
    const float b =
        signedRandomly(std::ldexp(static_cast<float>(1 + random_() % 4095), -static_cast<int>(random_() % 30)));
    return {b * static_cast<float>(static_cast<int>(random_() % 2001) - 1000), b};
  }

  // (dividend, divisor) for fmod.
  std::pair<float, float> remainderOperands() {
    switch (random_() % 8) {
      case 0: return {uniform(-2.0F, 2.0F), uniform(-2.0F, 2.0F)};
      case 1: return exactMultipleOperands();
      // Quotients around 2^29 and far beyond.
      case 2: {
        const float b = logUniform(1e-6, 1.0);
        return {signedRandomly(b * std::ldexp(uniform(0.9F, 1.1F), 29)), b};
      }
      case 3: return {signedRandomly(logUniform(1.0, 1e30)), signedRandomly(logUniform(1e-30, 1.0))};
      case 4: return {random_() % 2 ? subnormal() : uniform(-1.0F, 1.0F), random_() % 2 ? subnormal() : tiny()};
      case 5: return {uniform(-1e-3F, 1e-3F), signedRandomly(logUniform(1e-4, 1e-2))};
      case 6:
        return {random_() % 2 ? special() : uniform(-2.0F, 2.0F), random_() % 2 ? special() : uniform(-2.0F, 2.0F)};
      default: return {anyBits(), anyBits()};
    }
  }

  // (dividend, divisor) of moderate size and quotient: the edges of the
  // lanes' common path (quotients about 2^23, magnitudes about 2^-60 and
  // 2^61, quotients a hair either side of 1, zero dividends) among audio
  // values and exact multiples.
  std::pair<float, float> ordinaryRemainderOperands() {
    switch (random_() % 7) {
      case 0: return {uniform(-2.0F, 2.0F), uniform(-2.0F, 2.0F)};
      case 1: return exactMultipleOperands();
      case 2: {
        const float b = logUniform(1e-3, 1.0);
        return {signedRandomly(b * std::ldexp(uniform(0.999F, 1.001F), 23)), signedRandomly(b)};
      }
      case 3: return {random_() % 2 ? 0.0F : -0.0F, signedRandomly(logUniform(1e-3, 1e3))};
      case 4: {
        const int e = random_() % 2 ? -61 : 60;
        return {signedRandomly(std::ldexp(uniform(1.0F, 2.0F), e + static_cast<int>(random_() % 3) - 1)),
                signedRandomly(std::ldexp(uniform(1.0F, 2.0F), e + static_cast<int>(random_() % 3) - 1))};
      }
      case 5: {
        const float b = signedRandomly(logUniform(1e-3, 1e3));
        const float up = std::nextafter(b, 2.0F * b), down = std::nextafter(b, 0.0F);
        return {signedRandomly(random_() % 3 == 0 ? b : random_() % 2 ? up : down), b};
      }
      default: return {uniform(-1e-3F, 1e-3F), signedRandomly(logUniform(1e-4, 1e2))};
    }
  }

  // (dividend, divisor) as the tail of a decaying signal gives them, with
  // quotients below 2^23: subnormals, exponent fields up to 66 (below
  // 2^-60) a few binades apart, exact multiples of a subnormal, remainders
  // on both sides of the smallest normal, and dividends smaller than an
  // ordinary or infinite divisor (±0 among them).
  std::pair<float, float> decayingRemainderOperands() {
    const auto withExponent = [&](std::uint32_t field) {
      return signedRandomly(fromBits((field << 23) | (static_cast<std::uint32_t>(random_()) & 0x007FFFFFU)));
    };
    switch (random_() % 6) {
      case 0: return {subnormal(), subnormal()};
      case 1: {
        const auto divisor = 1U + static_cast<std::uint32_t>(random_() % 50);
        return {withExponent(divisor + static_cast<std::uint32_t>(random_() % 16)), withExponent(divisor)};
      }
      case 2: {
        const auto divisor = 1U + static_cast<std::uint32_t>(random_() % 4095);
        const auto times = static_cast<std::uint32_t>(random_() % 2000);
        return {signedRandomly(fromBits(divisor * times)), signedRandomly(fromBits(divisor))};
      }
      // In units of 2^-149: divisor 2^23 + 2j, dividend twice that plus
      // 2^23 + d (an even number below 2^25, so a float), remainder 2^23 + d.
      case 3: {
        const double divisor = std::ldexp(1.0, 23) + 2.0 * static_cast<double>(2 + random_() % 1000);
        const double d = 2.0 * static_cast<double>(static_cast<int>(random_() % 3) - 1);
        const double dividend = 2.0 * divisor + std::ldexp(1.0, 23) + d;
        return {signedRandomly(static_cast<float>(std::ldexp(dividend, -149))),
                signedRandomly(static_cast<float>(std::ldexp(divisor, -149)))};
      }
      case 4: {
        const float dividend = random_() % 4 == 0 ? (random_() % 2 ? 0.0F : -0.0F) : tiny();
        return {dividend, random_() % 3 == 0 ? signedRandomly(std::numeric_limits<float>::infinity())
                                             : signedRandomly(uniform(0.05F, 1.0F))};
      }
      default: return {tiny(), tiny()};
    }
  }

  std::mt19937 random_;
};

}  // namespace qym::volts_cases
