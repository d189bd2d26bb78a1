// The picture of a formula: C over A as the module computes it, a curve
// per value of B, the stretches where the module answered Error marked,
// in volts for a Voltage module. The values come from a sweep (sweep.h),
// computed here or by qymhost.exe; this part only chooses the points and
// draws what came back.
#pragma once

#include <string>
#include <vector>

#include "cli/plot/chart.h"
#include "cli/sweep.h"
#include "frame/pin_properties.h"

namespace qym::cli::plot {

struct CurvePlotOptions {
  std::string module;
  std::string formula, calculate, rounding;  // empty: the pin's default
  std::string aRange = "-4:4";               // FROM:TO (volts for a Voltage module)
  std::string bValues = "0.5,1,2";           // VALUE,VALUE,... (likewise)
  std::string cRange;                        // FROM:TO; empty: the values'
  std::string output;                        // .png or .svg
  int width = 800, height = 500;
};

// A usage CommandError unless `text` is FROM:TO with finite FROM < TO.
std::pair<double, double> parseRange(const std::string& text, const std::string& option);

// The sweep that gives the picture's points, for a module whose pin A is
// of `type`: B's values outside, A's inside; every integer in range for an
// Int pin (or every k-th, past 400), else 800 steps with 0 and the
// integers among them. A Voltage module's values are given in volts and
// swept as pin values (a tenth).
SweepRequest curveSweep(const CurvePlotOptions& options, PinDataType type);

// The chart of a sweep made by curveSweep.
Chart curveChart(const CurvePlotOptions& options, const SweepResult& result);

}  // namespace qym::cli::plot
