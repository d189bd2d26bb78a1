#include "cli/plot/chart.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qym::cli::plot {
namespace {

constexpr double kTitleSize = 16;
constexpr double kLabelSize = 13;
constexpr double kTickSize = 12;
constexpr double kLegendSize = 12;
constexpr double kCurveWidth = 2.0;
// An Error at a single point is still this wide on the picture.
constexpr double kNarrowestBand = 5.0;

constexpr Colour kInk{0.1, 0.1, 0.1, 1};
constexpr Colour kGrid{0.88, 0.88, 0.88, 1};
constexpr Colour kZeroLine{0.62, 0.62, 0.62, 1};

// Okabe and Ito's colours, which stay apart for the common kinds of colour
// blindness.
constexpr std::array<Colour, 6> kCurveColours{{
    {0.0 / 255, 114.0 / 255, 178.0 / 255, 1},
    {213.0 / 255, 94.0 / 255, 0.0 / 255, 1},
    {0.0 / 255, 158.0 / 255, 115.0 / 255, 1},
    {204.0 / 255, 121.0 / 255, 167.0 / 255, 1},
    {230.0 / 255, 159.0 / 255, 0.0 / 255, 1},
    {86.0 / 255, 180.0 / 255, 233.0 / 255, 1},
}};

// The range that the curves' values fill: all of it, unless a few far
// values (near a pole) would squeeze the rest into a line; then the
// middle 96 %.
std::pair<double, double> dataRange(std::vector<double> values) {
  if (values.empty()) return {-1.0, 1.0};
  std::sort(values.begin(), values.end());
  double low = values.front(), high = values.back();
  if (values.size() >= 50) {
    const double lowQuantile = values[values.size() * 2 / 100];
    const double highQuantile = values[values.size() * 98 / 100];
    const double middle = highQuantile - lowQuantile;
    if (middle > 0 && high - low > 10 * middle) {
      low = lowQuantile - middle * 0.1;
      high = highQuantile + middle * 0.1;
    }
  }
  if (low == high) {
    const double pad = low == 0 ? 1.0 : std::abs(low) * 0.5;
    low -= pad;
    high += pad;
  }
  return {low, high};
}

// The round step nearest (on a log scale) to span / count.
double roundStep(double span, int count) {
  const double raw = span / std::max(count, 1);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double best = power;
  for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
    if (std::abs(std::log(factor * power / raw)) < std::abs(std::log(best / raw))) best = factor * power;
  }
  return best;
}

struct Range {
  double from, to;
  std::vector<double> ticks;
  double step;
};

Range axisRange(const Axis& axis, std::pair<double, double> data) {
  Range range{axis.from.value_or(data.first), axis.to.value_or(data.second), {}, 1.0};
  if (range.from == range.to) {
    range.from -= 1;
    range.to += 1;
  }
  if (range.from > range.to) std::swap(range.from, range.to);
  // A margin beyond the values, so that a curve along the highest or
  // lowest value is not hidden by the frame.
  const double margin = (range.to - range.from) * 0.05;
  if (!axis.from) range.from -= margin;
  if (!axis.to) range.to += margin;
  range.ticks = roundTicks(range.from, range.to, 6);
  range.step = range.ticks.size() > 1 ? range.ticks[1] - range.ticks[0] : roundStep(range.to - range.from, 6);
  return range;
}

}  // namespace

std::vector<double> roundTicks(double from, double to, int count) {
  std::vector<double> ticks;
  if (!(to > from) || !std::isfinite(from) || !std::isfinite(to)) return ticks;
  const double step = roundStep(to - from, count);
  for (double k = std::ceil(from / step - 1e-9); k * step <= to + step * 1e-9; k += 1.0) {
    const double value = k * step;
    ticks.push_back(std::abs(value) < step * 1e-9 ? 0.0 : value);
  }
  return ticks;
}

std::string tickText(double value, double step) {
  int decimals = 0;
  while (decimals < 12 && std::abs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) >
                              1e-6 * step * std::pow(10.0, decimals)) {
    ++decimals;
  }
  char text[64];
  // Every tick of an axis in the same form.
  if (step < 1e-4 || step >= 1e6) {
    std::snprintf(text, sizeof text, "%.3g", value);
  } else {
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
  }
  std::string shown = text;
  if (!shown.empty() && shown.front() == '-') {
    shown.erase(0, 1);
    if (shown.find_first_not_of("0.") == std::string::npos) return shown;  // no "−0"
    shown = "\u2212" + shown;
  }
  return shown;
}

Colour curveColour(std::size_t index) { return kCurveColours[index % kCurveColours.size()]; }

Colour errorTint(std::size_t index) {
  Colour tint = curveColour(index);
  tint.alpha = 0.25;
  return tint;
}

Colour sharedErrorTint() { return {0.84, 0.15, 0.16, 0.22}; }

Point ChartLayout::toPixels(double x, double y) const {
  return {area.x + (x - xFrom) / (xTo - xFrom) * area.width, area.bottom() - (y - yFrom) / (yTo - yFrom) * area.height};
}

ChartLayout drawChart(Canvas& canvas, const Chart& chart) {
  std::vector<double> xs, ys;
  for (const Curve& curve : chart.curves) {
    for (const auto& piece : curve.pieces) {
      for (const Point& p : piece) {
        if (std::isfinite(p.x)) xs.push_back(p.x);
        if (std::isfinite(p.y)) ys.push_back(p.y);
      }
    }
    for (const auto& [from, to] : curve.errors) {
      xs.push_back(from);
      xs.push_back(to);
    }
  }
  for (const auto& [from, to] : chart.sharedErrors) {
    xs.push_back(from);
    xs.push_back(to);
  }
  std::pair<double, double> xData{-1.0, 1.0};
  if (!xs.empty()) xData = {*std::min_element(xs.begin(), xs.end()), *std::max_element(xs.begin(), xs.end())};
  const Range x = axisRange(chart.x, xData);
  const Range y = axisRange(chart.y, dataRange(ys));

  std::vector<std::string> yTexts;
  double widestTick = 0;
  for (const double tick : y.ticks) {
    yTexts.push_back(tickText(tick, y.step));
    widestTick = std::max(widestTick, canvas.textWidth(yTexts.back(), kTickSize));
  }
  std::vector<std::string> legend;
  for (std::size_t i = 0; i < chart.curves.size(); ++i) legend.push_back(chart.curves[i].label);
  bool anyError = !chart.sharedErrors.empty();
  if (anyError) legend.emplace_back("Error");
  for (const Curve& curve : chart.curves) {
    if (curve.errors.empty()) continue;
    anyError = true;
    legend.push_back(chart.curves.size() == 1 ? std::string("Error") : "Error, " + curve.label);
  }
  double widestLegend = 0;
  for (const std::string& text : legend) widestLegend = std::max(widestLegend, canvas.textWidth(text, kLegendSize));

  const double width = canvas.width(), height = canvas.height();
  const double left = std::round(12 + kLabelSize + 10 + widestTick + 8);
  const double top = std::round(16 + kTitleSize + 14);
  const double right = std::round(legend.empty() ? 24 : 16 + 26 + widestLegend + 16);
  const double bottom = std::round(8 + kTickSize + 10 + kLabelSize + 14);
  ChartLayout layout;
  layout.area = {left, top, std::max(width - left - right, 10.0), std::max(height - top - bottom, 10.0)};
  layout.xFrom = x.from;
  layout.xTo = x.to;
  layout.yFrom = y.from;
  layout.yTo = y.to;
  const Rect& area = layout.area;

  canvas.text({width / 2, 16 + kTitleSize}, chart.title, kTitleSize, kInk, Align::Middle);

  canvas.clip(area);
  auto band = [&](std::pair<double, double> range, Colour tint) {
    double a = layout.toPixels(range.first, 0).x, b = layout.toPixels(range.second, 0).x;
    if (b - a < kNarrowestBand) {
      const double middle = (a + b) / 2;
      a = middle - kNarrowestBand / 2;
      b = middle + kNarrowestBand / 2;
    }
    canvas.fill({a, area.y, b - a, area.height}, tint);
  };
  for (const auto& range : chart.sharedErrors) band(range, sharedErrorTint());
  for (std::size_t i = 0; i < chart.curves.size(); ++i) {
    for (const auto& range : chart.curves[i].errors) band(range, errorTint(i));
  }
  for (const double tick : x.ticks) {
    const double px = std::round(layout.toPixels(tick, 0).x) + 0.5;
    canvas.line({px, area.y}, {px, area.bottom()}, tick == 0 ? kZeroLine : kGrid, 1.0);
  }
  for (const double tick : y.ticks) {
    const double py = std::round(layout.toPixels(0, tick).y) + 0.5;
    canvas.line({area.x, py}, {area.right(), py}, tick == 0 ? kZeroLine : kGrid, 1.0);
  }
  for (std::size_t i = 0; i < chart.curves.size(); ++i) {
    const Curve& curve = chart.curves[i];
    for (const auto& piece : curve.pieces) {
      std::vector<Point> pixels;
      for (const Point& p : piece) pixels.push_back(layout.toPixels(p.x, p.y));
      canvas.polyline(pixels, curveColour(i), kCurveWidth);
      if (curve.dots || pixels.size() == 1) {
        for (const Point& p : pixels) canvas.dot(p, 2.5, curveColour(i));
      }
    }
  }
  canvas.unclip();
  canvas.stroke({area.x + 0.5, area.y + 0.5, area.width - 1, area.height - 1}, kInk, 1.0);

  // Ticks and their numbers.
  for (const double tick : x.ticks) {
    const double px = std::round(layout.toPixels(tick, 0).x) + 0.5;
    canvas.line({px, area.bottom()}, {px, area.bottom() + 5}, kInk, 1.0);
    canvas.text({px, area.bottom() + 8 + kTickSize}, tickText(tick, x.step), kTickSize, kInk, Align::Middle);
  }
  for (std::size_t i = 0; i < y.ticks.size(); ++i) {
    const double py = std::round(layout.toPixels(0, y.ticks[i]).y) + 0.5;
    canvas.line({area.x - 5, py}, {area.x, py}, kInk, 1.0);
    canvas.text({area.x - 8, py + canvas.capitalHeight(kTickSize) / 2}, yTexts[i], kTickSize, kInk, Align::End);
  }
  canvas.text({area.x + area.width / 2, area.bottom() + 8 + kTickSize + 10 + kLabelSize}, chart.x.label, kLabelSize,
              kInk, Align::Middle);
  canvas.text({12 + kLabelSize, area.y + area.height / 2}, chart.y.label, kLabelSize, kInk, Align::Middle, true);

  // The legend, beside the plot area: a stretch of each curve, then a
  // swatch of each Error band.
  double legendY = area.y + 8;
  const double legendX = area.right() + 16;
  for (std::size_t i = 0; i < chart.curves.size(); ++i) {
    const double middle = legendY + kLegendSize / 2;
    canvas.line({legendX, middle}, {legendX + 20, middle}, curveColour(i), kCurveWidth);
    if (chart.curves[i].dots) canvas.dot({legendX + 10, middle}, 2.5, curveColour(i));
    canvas.text({legendX + 26, middle + canvas.capitalHeight(kLegendSize) / 2}, chart.curves[i].label, kLegendSize,
                kInk, Align::Start);
    legendY += kLegendSize + 10;
  }
  if (anyError) {
    legendY += 6;
    std::size_t entry = chart.curves.size();
    if (!chart.sharedErrors.empty()) {
      canvas.fill({legendX, legendY, 20, kLegendSize}, sharedErrorTint());
      canvas.text({legendX + 26, legendY + kLegendSize / 2 + canvas.capitalHeight(kLegendSize) / 2}, legend[entry++],
                  kLegendSize, kInk, Align::Start);
      legendY += kLegendSize + 10;
    }
    for (std::size_t i = 0; i < chart.curves.size(); ++i) {
      if (chart.curves[i].errors.empty()) continue;
      canvas.fill({legendX, legendY, 20, kLegendSize}, errorTint(i));
      canvas.text({legendX + 26, legendY + kLegendSize / 2 + canvas.capitalHeight(kLegendSize) / 2}, legend[entry++],
                  kLegendSize, kInk, Align::Start);
      legendY += kLegendSize + 10;
    }
  }
  return layout;
}

}  // namespace qym::cli::plot
