#include "modules/volts/vector_pow.h"

#if defined(__SSE2__)

namespace qym::volts::sse {

int powTimesTenthEight(const WidePair (&x)[2], const WidePair (&y)[2], __m128 (&out)[2]) {
  return powTimesTenth<2>(x, y, out);
}

}  // namespace qym::volts::sse

#endif
