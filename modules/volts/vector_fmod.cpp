#include "modules/volts/vector_fmod.h"

#if defined(__SSE2__)

namespace qym::volts::sse {

PowLanes remainder(const WidePair& x, const WidePair& y) {
  const PowPair low = remainder(x.low, y.low);
  const PowPair high = remainder(x.high, y.high);
  return {joinNarrowed(low.bits, high.bits), low.undecided | (high.undecided << 2)};
}

}  // namespace qym::volts::sse

#endif
