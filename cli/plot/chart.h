// A chart of curves over one axis: a title, two axes with ticks at round
// numbers and their labels with units, a light grid, the curves in
// colours that stay apart for colour-blind readers, bands that mark where
// a curve's module answered Error, and a legend beside the plot area.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/plot/canvas.h"

namespace qym::cli::plot {

struct Axis {
  std::string label;  // with its unit: "A (V)"
  // The range shown; unset: the data's, widened to round numbers.
  std::optional<double> from, to;
};

struct Curve {
  std::string label;  // the legend's text: "B = 0.5"
  // Stretches drawn as lines; a gap (Error, NaN, infinity) ends one.
  std::vector<std::vector<Point>> pieces;
  bool dots = false;  // a dot at each point too (integer values)
  // Ranges of x, in data units, where the module answered Error.
  std::vector<std::pair<double, double>> errors;
};

struct Chart {
  std::string title;
  Axis x, y;
  std::vector<Curve> curves;
  // Error ranges that every curve shares, drawn once (the curves' own
  // then hold none).
  std::vector<std::pair<double, double>> sharedErrors;
};

// The colour of the curve at `index`, and the tint of its Error bands
// (translucent); the tint of shared Error bands.
Colour curveColour(std::size_t index);
Colour errorTint(std::size_t index);
Colour sharedErrorTint();

// Where the chart put its plot area and the data ranges it shows there,
// for a reader of the picture.
struct ChartLayout {
  Rect area;
  double xFrom = 0, xTo = 1, yFrom = 0, yTo = 1;
  Point toPixels(double x, double y) const;
};

ChartLayout drawChart(Canvas& canvas, const Chart& chart);

// Tick values at round numbers (1, 2 or 5 times a power of ten) covering
// from..to with about `count` of them.
std::vector<double> roundTicks(double from, double to, int count);
// A tick's text: as few digits as tell the ticks apart, "−" for minus.
std::string tickText(double value, double step);

}  // namespace qym::cli::plot
