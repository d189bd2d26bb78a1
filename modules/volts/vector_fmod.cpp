#include "modules/volts/vector_fmod.h"

#if defined(__SSE2__)

namespace qym::volts::sse {

int remainderEight(const WidePair (&x)[2], const WidePair (&y)[2], __m128 (&out)[2]) {
  int undecided = 0;
  for (int q = 0; q < 2; ++q) {
    const PowPair low = remainder(x[q].low, y[q].low);
    const PowPair high = remainder(x[q].high, y[q].high);
    out[q] = joinNarrowed(low.bits, high.bits);
    undecided |= (low.undecided | (high.undecided << 2)) << (4 * q);
  }
  return undecided;
}

}  // namespace qym::volts::sse

#endif
