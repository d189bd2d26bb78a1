// Whether this processor and its system run AVX2 and FMA, found once at
// start-up, and whether the kernels take their AVX2 forms. The products,
// quotients and the average (avx2_arithmetic.cpp), pow's regular way
// (avx2_pow_regular.cpp) and the exact remainder (avx2_fmod_exact.cpp) have
// such forms besides the SSE2 ones, and give the same bits either way.
#pragma once

namespace qym::volts::avx2 {

// CPUID's AVX2, AVX, FMA and OSXSAVE, and the system saving the 256-bit
// registers (XCR0).
extern const bool kAvailable;

// Whether the 256-bit reciprocal estimate gave every lane the 128-bit
// estimate's bits on the start-up check (avx2_arithmetic.h); only then do
// the streaming quotients take their AVX2 form. False without kAvailable.
extern const bool kWideReciprocalAgrees;

// Whether the kernels take their AVX2 forms: kAvailable, unless a test has
// set it false to run the SSE2 forms on a processor that has AVX2. Read by
// the kernels once per call; written by nothing else.
extern bool enabled;

}  // namespace qym::volts::avx2
