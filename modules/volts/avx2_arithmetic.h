// The products, the streaming quotients and the average in AVX2's 256-bit
// lanes: eight floats or four doubles to an operation where the SSE2 cells
// (formula_cells.h) take four or two, with the same operations in the same
// order on every lane, so the same bits.
//
//  - (A·B)·ten: A·B is exact in double and so is nothing else, but the
//    steps are the SSE2 cell's, in four double lanes; the one rounding is
//    the narrowing at the store.
//  - The quotients: the reciprocal estimate, its exponent scaling and the
//    refinement step in eight float lanes (fast_reciprocal.h), the products
//    in four double lanes or, for a static dividend, one float product.
//    `vrcpps` on 256 bits is held to give each lane the bits of the
//    128-bit `rcpps`: checked at start-up (kWideReciprocalAgrees), and
//    the quotients keep their SSE2 form where it does not.
//  - The average: its short way, s·half where no sum needs care
//    (lanes_sse2.h), sixteen samples to a test, and its careful way, eight
//    samples at a time (the rare sums that are ±∞ or NaN through the SSE2
//    form).
//
// Every run is c[0, n) for n a multiple of 8, each group of eight read
// before it is stored (C may be an input's buffer). Only where
// avx2::enabled (avx2_support.h); the quotients only where
// kWideReciprocalAgrees too.
#pragma once

#if defined(__SSE2__)
#include <cstdint>

#include "modules/volts/avx2_support.h"

namespace qym::volts::avx2 {

// single((A·B)·ten).
void productsTimesTen(const float* a, const float* b, float* c, std::int32_t n);
// single(r(B)·(A·tenth)), the streaming quotient's cell.
void quotients(const float* a, const float* b, float* c, std::int32_t n);
// r(B)·tenthA in float: a static dividend's tenth over a streaming divisor.
void quotientsOfStatic(float tenthA, const float* b, float* c, std::int32_t n);
// The average's short way from sample i on, sixteen samples at a time,
// until fewer than sixteen are left before `end` or a group needs care;
// returns the first sample not done.
std::int32_t quickMeans(const float* a, const float* b, float* c, std::int32_t i, std::int32_t end);
// The average's careful way (sse::mean) from sample i on, eight samples at
// a time while eight are left before `end`; returns the first sample not
// done.
std::int32_t carefulMeans(const float* a, const float* b, float* c, std::int32_t i, std::int32_t end);

// The 256-bit estimates of d[0, 8) into out: for the start-up check and the
// tests.
void reciprocalEstimates(const float* d, float* out);
// Whether the 256-bit estimate equals the 128-bit one, lane for lane, on a
// spread of divisors: every leading 12 fraction bits with several trailing
// patterns, each binade's ends, the subnormals, zeros, infinities and NaNs.
bool reciprocalEstimatesAgree();

}  // namespace qym::volts::avx2

#endif
