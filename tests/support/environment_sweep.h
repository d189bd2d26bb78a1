// One check for the event-rate modules' solves under the host's
// floating-point environments: every solve is defined in round-to-nearest
// with gradual underflow, so rounding toward minus or plus infinity or toward
// zero, FTZ, DAZ or both must change no bit of what a run observes.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/fpu_environment.h"

namespace qym::test {

// `observe` runs the same solves with every host call made in the given
// environment and returns the bits it saw (outputs and Error, in order).
template <class Observe>
void expectTheSameBitsInEveryEnvironment(Observe&& observe) {
  const std::vector<std::uint32_t> nearest = observe(host::CallEnvironment{});
  const host::CallEnvironment environments[] = {{host::Rounding::Down},
                                                {host::Rounding::Up},
                                                {host::Rounding::TowardZero},
                                                {host::Rounding::Nearest, true, false},
                                                {host::Rounding::Nearest, false, true},
                                                {host::Rounding::Down, true, true}};
  for (const host::CallEnvironment& environment : environments) {
    const std::vector<std::uint32_t> other = observe(environment);
    ASSERT_EQ(other.size(), nearest.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < nearest.size(); ++i) differing += other[i] != nearest[i] ? 1 : 0;
    EXPECT_EQ(differing, 0U) << "of " << nearest.size() << " values, " << host::toString(environment);
  }
}

}  // namespace qym::test
