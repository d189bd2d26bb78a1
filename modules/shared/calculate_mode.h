// The Calculate setting: which of A, B and C a change recomputes. Shared by
// every module that solves backwards (the event-rate and the editor-side ones).
#pragma once

#include <array>
#include <cstdint>

namespace qym {

enum class CalculateMode : std::int16_t {
  ABtoC = 0,
  ABtoC_aCtoB,
  ABtoC_bCtoA,
  ACtoB,
  ACtoB_aBtoC,
  ACtoB_BctoA,
  BCtoA,
  BCtoA_AbtoC,
  BCtoA_ActoB,
};

inline constexpr std::int32_t kLastCalculateMode = 8;

// The entry list of the "Calculate" pin.
inline constexpr const char* kCalculateModeList =
    "AB>c,AB>c & aC>b,AB>c & bC>a,AC>b,AC>b & aB>c,AC>b & Bc>a,BC>a,BC>a & Ab>c,BC>a & Ac>b";

// Which input changed last.
enum class ChangedInput : std::int16_t { A = 0, B = 1, C = 2, None = 3 };

// The value a solve produces.
enum class SolvedPin : std::uint8_t { A, B, C };

struct Propagation {
  SolvedPin atStartup;
  std::array<SolvedPin, 3> afterChange;  // indexed by ChangedInput A, B, C
};

// One row per mode, in mode order.
inline constexpr std::array<Propagation, kLastCalculateMode + 1> kPropagationTable{{
    {SolvedPin::C, {SolvedPin::C, SolvedPin::C, SolvedPin::C}},  // AB>c
    {SolvedPin::C, {SolvedPin::C, SolvedPin::C, SolvedPin::B}},  // AB>c & aC>b
    {SolvedPin::C, {SolvedPin::C, SolvedPin::C, SolvedPin::A}},  // AB>c & bC>a
    {SolvedPin::B, {SolvedPin::B, SolvedPin::B, SolvedPin::B}},  // AC>b
    {SolvedPin::B, {SolvedPin::B, SolvedPin::C, SolvedPin::B}},  // AC>b & aB>c
    {SolvedPin::B, {SolvedPin::B, SolvedPin::A, SolvedPin::B}},  // AC>b & Bc>a
    {SolvedPin::A, {SolvedPin::A, SolvedPin::A, SolvedPin::A}},  // BC>a
    {SolvedPin::A, {SolvedPin::C, SolvedPin::A, SolvedPin::A}},  // BC>a & Ab>c
    {SolvedPin::A, {SolvedPin::B, SolvedPin::A, SolvedPin::A}},  // BC>a & Ac>b
}};

// A raw setting clamped to the nearest mode (the audio side's reading; the
// editor side clamps with clampListValue and writes back).
constexpr CalculateMode clampCalculateMode(std::int32_t raw) {
  if (raw < 0) return CalculateMode::ABtoC;
  if (raw > kLastCalculateMode) return CalculateMode::BCtoA_ActoB;
  return static_cast<CalculateMode>(raw);
}

constexpr SolvedPin solvedAtStartup(CalculateMode mode) {
  return kPropagationTable[static_cast<std::size_t>(mode)].atStartup;
}

// `changed` must be A, B or C.
constexpr SolvedPin solvedAfterChange(CalculateMode mode, ChangedInput changed) {
  return kPropagationTable[static_cast<std::size_t>(mode)].afterChange[static_cast<std::size_t>(changed)];
}

}  // namespace qym
