#include "modules/volts/avx2_support.h"

#include "modules/volts/avx2_arithmetic.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace qym::volts::avx2 {
namespace {

#if defined(__i386__) || defined(__x86_64__)
bool supported() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0 || (c & bit_FMA) == 0) return false;
  // The system saves the SSE and the upper AVX halves of the registers.
  unsigned low = 0, high = 0;
  asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  if ((low & 6U) != 6U) return false;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & bit_AVX2) != 0;
}
#else
bool supported() { return false; }
#endif

}  // namespace

// In this order, in this one file: each depends on the one before.
const bool kAvailable = supported();
#if defined(__SSE2__)
const bool kWideReciprocalAgrees = kAvailable && reciprocalEstimatesAgree();
#else
const bool kWideReciprocalAgrees = false;
#endif
bool enabled = kAvailable;

}  // namespace qym::volts::avx2
