#include "cli/plot/curve_plot.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "cli/command_error.h"
#include "cli/value_text.h"

namespace qym::cli::plot {
namespace {

constexpr int kSteps = 800;
constexpr double kMostIntegerPoints = 400;

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(',', start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

bool isVoltage(const SweepResult& result) {
  const int a = result.column("A");
  return a >= 0 && result.columns[static_cast<std::size_t>(a)].type == PinDataType::Voltage;
}

}  // namespace

std::pair<double, double> parseRange(const std::string& text, const std::string& option) {
  const std::size_t colon = text.find(':');
  if (colon != std::string::npos) {
    const auto from = parseDouble(text.substr(0, colon));
    const auto to = parseDouble(text.substr(colon + 1));
    if (from && to && std::isfinite(*from) && std::isfinite(*to) && *from < *to) return {*from, *to};
  }
  throw CommandError(option + " " + text + " is not FROM:TO with FROM below TO", kUsageError);
}

SweepRequest curveSweep(const CurvePlotOptions& options, PinDataType type) {
  const auto [from, to] = parseRange(options.aRange, "--a");
  const double unit = type == PinDataType::Voltage ? 10.0 : 1.0;
  std::vector<std::string> bValues;
  for (const std::string& b : splitList(options.bValues)) {
    const auto value = parseDouble(b);
    if (!value || !std::isfinite(*value)) {
      throw CommandError("--b " + options.bValues + ": \"" + b + "\" is not a finite number", kUsageError);
    }
    bValues.push_back(unit == 1.0 ? b : formatDouble(*value / unit));
  }
  if (bValues.size() > 12) throw CommandError("--b has more than 12 values, which no legend keeps apart", kUsageError);

  std::vector<std::string> aValues;
  if (type == PinDataType::Int) {
    const double low = std::ceil(from), high = std::floor(to);
    if (low > high) throw CommandError("--a " + options.aRange + " holds no integer for pin A", kUsageError);
    const double step = std::max(1.0, std::ceil((high - low + 1) / kMostIntegerPoints));
    for (double a = low; a <= high; a += step) aValues.push_back(formatDouble(a));
  } else {
    std::set<double> points;
    for (int i = 0; i <= kSteps; ++i) points.insert(from + (to - from) * i / kSteps);
    // Where most formulas change their ways (a division by A, a root of
    // a negative A): on the grid whatever the range.
    if (to - from <= 200) {
      for (double a = std::ceil(from); a <= to; a += 1.0) points.insert(a);
    }
    for (const double a : points) aValues.push_back(formatDouble(a == 0.0 ? 0.0 : a / unit));
  }
  SweepRequest request{options.module, options.formula, options.calculate, options.rounding, {}, {}};
  request.axes.push_back({"B", bValues});
  request.axes.push_back({"A", aValues});
  return request;
}

Chart curveChart(const CurvePlotOptions& options, const SweepResult& result) {
  const int a = result.column("A"), c = result.column("C");
  const int error = result.column("Error");
  if (a < 0 || result.column("B") < 0 || c < 0) throw CommandError(result.module + " has no A, B and C to draw");
  const bool volts = isVoltage(result);
  const double unit = volts ? 10.0 : 1.0;
  const bool integers = result.columns[static_cast<std::size_t>(a)].type == PinDataType::Int;

  Chart chart;
  chart.title = result.module;
  std::string formula, extras;
  for (const auto& [name, text] : result.settings) {
    if (name == "Formula") {
      formula = text;
    } else if (name == "Rounding Mode" || (name == "Calculate" && !options.calculate.empty())) {
      extras += (extras.empty() ? "" : ", ") + name + " " + text;
    }
  }
  if (!formula.empty()) chart.title += ": " + formula;
  if (!extras.empty()) chart.title += " (" + extras + ")";
  chart.x.label = volts ? "A (V)" : "A";
  chart.y.label = volts ? "C (V)" : "C";
  const auto [from, to] = parseRange(options.aRange, "--a");
  chart.x.from = from;
  chart.x.to = to;
  if (!options.cRange.empty()) {
    const auto [low, high] = parseRange(options.cRange, "--c");
    chart.y.from = low;
    chart.y.to = high;
  }

  const std::vector<std::string> labels = splitList(options.bValues);
  const std::size_t curves = labels.size();
  if (curves == 0 || result.rows.size() % curves != 0) {
    throw CommandError("the sweep did not come back with a row for every point");
  }
  const std::size_t perCurve = result.rows.size() / curves;
  for (std::size_t k = 0; k < curves; ++k) {
    Curve curve;
    curve.label = "B = " + labels[k] + (volts ? " V" : "");
    curve.dots = integers && perCurve <= 100;
    std::vector<Point> piece;
    std::vector<double> xs;
    std::vector<bool> failed;
    for (std::size_t i = 0; i < perCurve; ++i) {
      const std::size_t row = k * perCurve + i;
      const double x = result.number(row, a) * unit;
      const double y = result.number(row, c) * unit;
      const bool isError = error >= 0 && result.number(row, error) != 0.0;
      xs.push_back(x);
      failed.push_back(isError);
      if (!isError && std::isfinite(y)) {
        piece.push_back({x, y});
        continue;
      }
      if (!piece.empty()) curve.pieces.push_back(std::move(piece));
      piece.clear();
    }
    if (!piece.empty()) curve.pieces.push_back(std::move(piece));
    // An Error stretch reaches halfway to the points beside it.
    for (std::size_t i = 0; i < perCurve;) {
      if (!failed[i]) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j + 1 < perCurve && failed[j + 1]) ++j;
      const double left = i > 0 ? (xs[i - 1] + xs[i]) / 2 : xs[i];
      const double right = j + 1 < perCurve ? (xs[j] + xs[j + 1]) / 2 : xs[j];
      curve.errors.emplace_back(left, right);
      i = j + 1;
    }
    chart.curves.push_back(std::move(curve));
  }
  // Errors at the same A for every B (a division by A) are marked once.
  bool shared = chart.curves.size() > 1 && !chart.curves.front().errors.empty();
  for (const Curve& curve : chart.curves) shared = shared && curve.errors == chart.curves.front().errors;
  if (shared) {
    chart.sharedErrors = chart.curves.front().errors;
    for (Curve& curve : chart.curves) curve.errors.clear();
  }
  return chart;
}

}  // namespace qym::cli::plot
