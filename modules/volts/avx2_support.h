// Whether this processor and its system run AVX2 and FMA, found once at
// start-up. The kernels' rare and heavy paths have forms for them
// (avx2_fmod_exact.cpp, avx2_pow_regular.cpp) besides the SSE2 ones,
// and give the same bits either way.
#pragma once

namespace qym::volts::avx2 {

// CPUID's AVX2, AVX, FMA and OSXSAVE, and the system saving the 256-bit
// registers (XCR0).
extern const bool kAvailable;

}  // namespace qym::volts::avx2
