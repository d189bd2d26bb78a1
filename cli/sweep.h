// A sweep: calc run once for every point of a grid of pin values, each
// point on a module instance of its own, so that a point's values are the
// ones "qymhost calc MODULE ASSIGNMENTS B=b A=a" prints, whatever came
// before it. The grid is the product of the swept pins' values, the first
// swept pin varying slowest; its rows come out as CSV or JSON, and the JSON
// form reads back (the Linux qymhost draws what qymhost.exe computed).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/json_output.h"
#include "frame/pin_properties.h"

namespace qym::cli {

// One swept pin: "A=FROM:TO:STEP" (FROM, FROM+STEP, ... up to TO) or
// "B=0,0.5,2" (these values).
struct SweepAxis {
  std::string pin;
  std::vector<std::string> values;  // as typed for calc's assignments
};

// A usage CommandError (status 2) for text of neither form, for a step of
// 0 or away from TO, and for more than kMostSweepPoints values.
SweepAxis parseSweepAxis(const std::string& text);

// A grid larger than this is refused: a mistyped step should not keep a
// machine busy for hours.
inline constexpr std::size_t kMostSweepPoints = 200000;

struct SweepRequest {
  std::string module;
  std::string formula, calculate, rounding;  // empty: the pin's default
  std::vector<std::string> assignments;      // before every point's swept values
  std::vector<SweepAxis> axes;               // at least one
};

struct SweepColumn {
  std::string name;  // "A", "B", "C", "Error", or a swept setting's name
  PinDataType type = PinDataType::Float;
};

struct SweepResult {
  std::string module;  // the descriptor's name
  // The list settings in force ("Formula" and "a+b->c"), as calc shows them.
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<std::string> sweptPins;  // in the order given
  std::vector<SweepColumn> columns;
  std::vector<std::vector<std::uint32_t>> rows;  // a pin value per column

  // The column of `name`, or -1.
  int column(const std::string& name) const;
  // A value as a number: a float's value, an integer, 0 or 1 for Bool.
  double number(std::size_t row, int column) const;
};

SweepResult runSweep(const SweepRequest& request);

// A header line and a line per point; values as calc prints them.
void printSweepCsv(std::ostream& out, const SweepResult& result);
// {"qymhost", "module", settings, "sweep": [pins], "columns": [{"name",
// "type"}], "rows": [[values]]}; numbers as calc's JSON has them.
Json sweepJson(const SweepResult& result);
// The result back from sweepJson's document; a CommandError when it is
// not one.
SweepResult sweepFromJson(const Json& document);

}  // namespace qym::cli
