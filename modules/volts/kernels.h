// The 48 kernels (16 formulas in three families) and the both-static value.
//
// A kernel is a process function: for i = 0 .. count−1 it reads A[start+i]
// and B[start+i] where that input streams in its family, computes the
// formula's cell and stores it in C[start+i]. It writes nothing else, reads
// no static input's buffer, and does nothing for a count of 0 or less.
#pragma once

#include <cstdint>

#include "formula/formula.h"
#include "frame/dsp_record.h"
#include "frame/float_bits.h"
#include "modules/volts/math_volts_module.h"

namespace qym::volts {

// `family` is BothStreaming, BStatic or AStatic; `formula` is 0..15.
ProcessFunction kernelFor(FormulaId formula, KernelFamily family);

// C for two static inputs, with true divisions (the formula's `constant` cell);
// `formula` is 0..15. Holds an ExtendedPrecisionScope for pow and fmod.
// Carried as bits: min, max and eql hand on an operand's pattern.
FloatBits constantFor(FormulaId formula, float a, float b);

}  // namespace qym::volts
