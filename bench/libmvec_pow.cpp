// glibc's vectorised double pow (libmvec, its AVX2 form) computing the
// a^b->c cell of the benchmark's buffers, four samples to a call: the best
// public vectorised pow at hand, as a baseline for the pow kernels. Not
// exact (libmvec's pow is within a few units in the last place of the
// double result), so only timed, never compared. This file alone is
// compiled for AVX2 and FMA; the case is measured only where the processor
// has them.
#include "bench/libmvec_pow.h"

#include <immintrin.h>

#include <cmath>

#include "modules/volts/math_volts_module.h"
#include "modules/volts/static_operands.h"

extern "C" __m256d _ZGVdN4vv_pow(__m256d x, __m256d y);

namespace qym::bench {

void QYM_CALL libmvecPowLoop(void* instance, std::int32_t start, std::int32_t count) {
  const MathVoltsModule& m = voltsModuleOf(instance);
  const float* a = m.inA + start;
  const float* b = m.inB + start;
  float* c = m.outC + start;
  const __m256d ten = _mm256_set1_pd(10.0);
  const __m256d tenth = _mm256_set1_pd(volts::wide(volts::kTenth));
  std::int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d x = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(a + i)), ten);
    const __m256d y = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(b + i)), ten);
    _mm_storeu_ps(c + i, _mm256_cvtpd_ps(_mm256_mul_pd(_ZGVdN4vv_pow(x, y), tenth)));
  }
  for (; i < count; ++i)
    c[i] = volts::single(std::pow(10.0 * volts::wide(a[i]), 10.0 * volts::wide(b[i])) * volts::wide(volts::kTenth));
}

}  // namespace qym::bench
