// fmod of float lanes outside the common block of fmod_lanes.cpp:
// any operands, subnormals and huge quotients among them, exactly.
//
// With |x| = mx·2^(ex−150) and |y| = my·2^(ey−150) (mx, my below 2^24, a
// subnormal's exponent field counted as 1), |x| mod |y| is
// (mx·2^(ex−ey) mod my)·2^(ey−150): an integer remainder modulo my, scaled
// like y, with the sign of x. The integers are held in doubles and reduced
// in steps r ← r·2^s mod my, each exact: the quotient is rounded to the
// nearest integer from r·2^s times the reciprocal of my, under half a unit
// off, so r·2^s − q·my is an integer in (−my, my), and exact. The next step
// does not mind a negative r; the last adds my back to one.
//
// The remainder R (an integer below 2^24) becomes a float without meeting a
// subnormal: where R·2^(ey−1) reaches 2^23 it is normal, float(R) with its
// exponent field raised by ey − 150; below, the result is subnormal (or on
// the smallest normals' edge) and its pattern is that integer itself. No
// floating-point operation sees or makes a subnormal.
//
// Zero divisors and infinite dividends give the library's NaN for them,
// |x| < |y| gives x; lanes with a NaN operand come from the library, which
// decides what it passes on. A block whose every dividend is below its
// divisor is x itself, with no arithmetic.
//
// Each reads a block's operands x[i..i+8), y[i..i+8) before it writes
// out[i..i+8), which may be either of them (a host may process in place).
#pragma once

#if defined(__SSE2__)
#include "modules/volts/avx2_support.h"

namespace qym::volts {

namespace sse {
// SSE2, two lanes a step; steps of up to 29 bits, at most nine of them.
void exactRemainderEight(const float* x, const float* y, float* out);
inline void exactRemainderSixteen(const float* x, const float* y, float* out) {
  exactRemainderEight(x, y, out);
  exactRemainderEight(x + 8, y + 8, out + 8);
}
}  // namespace sse

namespace avx2 {
// AVX2 and FMA, four lanes a step; the fused product leaves t − q·my exact
// for quotients up to 2^50, so steps take up to 50 bits, at most six.
void exactRemainderSixteen(const float* x, const float* y, float* out);
}  // namespace avx2

// Sixteen lanes (two blocks of eight) by the best of the two forms this
// processor runs; both give the same bits.
inline void exactRemainderSixteen(const float* x, const float* y, float* out) {
  if (avx2::enabled)
    avx2::exactRemainderSixteen(x, y, out);
  else
    sse::exactRemainderSixteen(x, y, out);
}

// The last block of a run, beside 0 mod 1, through copies.
void exactRemainderLastEight(const float* x, const float* y, float* c);

// out[i] = single(fmod(x[i], y[i])) by the library, for the lanes i whose
// bit is set in `lanes` (counted as the library's fallbacks).
void libraryRemainders(const float* x, const float* y, float* out, int lanes);

}  // namespace qym::volts

#endif
