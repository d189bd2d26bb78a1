// The Volts kernels as the host calls them: each installed process entry is
// the kernel's loop behind a check of the host's floating-point environment.
//
// The loops compute the definition's bits in round-to-nearest with gradual
// underflow. In that environment (the usual one) the entry goes straight to
// the loop. Otherwise it runs the loop under an EntryEnvironment
// (frame/float_environment.h) and applies the host's own choices the way the
// module defines them:
//  - DAZ: a subnormal sample of a streaming input reads as a zero of its sign;
//  - FTZ: a result sample below the normal range is stored as a zero of its
//    sign (the sample as the definition rounds it, then flushed).
// A static input's value is read, and flushed under DAZ, when its update
// arrives (MathVoltsModule::chooseKernel).
#pragma once

#include <cstdint>

#include "frame/dsp_record.h"
#include "frame/float_environment.h"

namespace qym::volts {

// Which buffers a family's loop reads.
struct StreamingInputs {
  bool a;
  bool b;
};

// One process call outside the defined environment: sets it up around a
// call of `entry`, which then finds it and runs its loop.
void runInHostEnvironment(ProcessFunction entry, StreamingInputs inputs, void* instance, std::int32_t start,
                          std::int32_t count);

// C[0, count): a subnormal sample becomes a zero of its sign.
void flushSubnormals(float* c, std::int32_t count);

// `UsesX87`: the loop calls the library's pow or fmod, which on 32-bit x86
// run on the x87 unit, whose rounding control then counts too. The loop is
// inlined here, so that the common case costs the check and nothing else.
template <ProcessFunction Loop, bool ReadsA, bool ReadsB, bool UsesX87>
void QYM_CALL kernelEntry(void* instance, std::int32_t start, std::int32_t count) {
  if (sseControlIsDefined() && (!UsesX87 || x87RoundsToNearest())) [[likely]] {
    Loop(instance, start, count);
  } else {
    runInHostEnvironment(&kernelEntry<Loop, ReadsA, ReadsB, UsesX87>, {ReadsA, ReadsB}, instance, start, count);
  }
}

}  // namespace qym::volts
