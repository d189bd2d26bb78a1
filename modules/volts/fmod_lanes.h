// fmod(x, y) of floats widened to double, eight lanes at a time with SSE2,
// exactly (so identical to any correct C library's fmod).
//
// The remainder of two floats is itself a float: it is smaller than |y|, and
// a multiple of the smaller unit of the last place of |x| and |y|; it takes
// the sign of x (a zero remainder is a zero of x's sign, as fmod says).
// Ordinary blocks take a float quotient estimate, an exact product and
// remainder in double and one correction; the others an exact integer
// remainder of the significands (fmod_lanes.cpp). |x| < |y| gives x
// itself; y = 0 and x = ±∞ give the library's NaN for them. A NaN operand
// goes to the library.
#pragma once

#if defined(__SSE2__)
#include <cstdint>

namespace qym::volts::sse {

// One operand of a run of remainders: a stream of samples, or a static
// operand's one value.
struct RemainderOperand {
  const float* samples;
  bool streaming;
};

// c[i] = single(fmod(x[i], y[i])) for i in [0, n), n a multiple of 8, eight
// samples at a time: the one loop that the six mod kernels share. Each
// group of eight is read whole before it is stored, so that c may be an
// input's buffer (a host may process in place).
void remainders(RemainderOperand x, RemainderOperand y, float* c, std::int32_t n);

}  // namespace qym::volts::sse

#endif
