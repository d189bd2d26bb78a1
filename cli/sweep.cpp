#include "cli/sweep.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <map>
#include <ostream>

#include "cli/command_error.h"
#include "cli/descriptor.h"
#include "cli/host_session.h"
#include "cli/module_loading.h"
#include "cli/module_shape.h"
#include "cli/pin_lookup.h"
#include "cli/pin_text.h"
#include "cli/value_text.h"

namespace qym::cli {
namespace {

// As calc runs its changes: this many samples apart, in blocks of this size.
constexpr std::int32_t kClockStep = 100;
constexpr std::int32_t kBlock = 64;

std::vector<std::string> splitText(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

double sweepNumber(const std::string& whole, const std::string& text) {
  const auto value = parseDouble(text);
  if (!value || !std::isfinite(*value)) {
    throw CommandError("--sweep " + whole + ": \"" + text + "\" is not a finite number", kUsageError);
  }
  return *value;
}

std::vector<std::string> rangeValues(const std::string& whole, const std::vector<std::string>& parts) {
  const double from = sweepNumber(whole, parts[0]);
  const double to = sweepNumber(whole, parts[1]);
  const double step = sweepNumber(whole, parts[2]);
  if (step == 0.0 || (to - from) / step < 0.0) {
    throw CommandError("--sweep " + whole + ": the step does not lead from " + parts[0] + " to " + parts[1],
                       kUsageError);
  }
  // A hair of tolerance, so that 0:1:0.1 ends at 1 although ten tenths add
  // up to a little less.
  const double steps = std::floor((to - from) / step + 1e-9);
  if (!(steps < static_cast<double>(kMostSweepPoints))) {
    throw CommandError("--sweep " + whole + " has more than " + std::to_string(kMostSweepPoints) + " values",
                       kUsageError);
  }
  std::vector<std::string> values;
  const auto count = static_cast<std::size_t>(steps) + 1;
  for (std::size_t i = 0; i < count; ++i) {
    // Each value from the start, not by adding up steps and their errors.
    double value = from + static_cast<double>(i) * step;
    if (i + 1 == count && std::abs(value - to) <= std::abs(step) * 1e-9) value = to;
    values.push_back(formatDouble(value == 0.0 ? 0.0 : value));
  }
  return values;
}

std::string formatValue(PinDataType type, std::uint32_t bits) {
  switch (type) {
    case PinDataType::Float:
    case PinDataType::Voltage: return formatFloat(std::bit_cast<float>(bits));
    case PinDataType::Bool: return bits != 0 ? "true" : "false";
    default: return std::to_string(static_cast<std::int32_t>(bits));
  }
}

Json valueJson(PinDataType type, std::uint32_t bits) {
  switch (type) {
    case PinDataType::Float:
    case PinDataType::Voltage:
      // Through the shortest text that gives the float back, as calc does.
      return jsonNumber(std::strtod(formatFloat(std::bit_cast<float>(bits)).c_str(), nullptr));
    case PinDataType::Bool: return bits != 0;
    default: return static_cast<std::int32_t>(bits);
  }
}

std::uint32_t valueFromJson(PinDataType type, const Json& value) {
  switch (type) {
    case PinDataType::Float:
    case PinDataType::Voltage: {
      if (value.is_string()) {
        const auto parsed = parseFloat(value.get<std::string>());
        if (!parsed) throw CommandError("a sweep value is neither a number nor nan or inf");
        return std::bit_cast<std::uint32_t>(*parsed);
      }
      return std::bit_cast<std::uint32_t>(static_cast<float>(value.get<double>()));
    }
    case PinDataType::Bool: return value.get<bool>() ? 1U : 0U;
    default: return static_cast<std::uint32_t>(value.get<std::int32_t>());
  }
}

PinDataType typeNamed(const std::string& name) {
  for (const PinDataType type :
       {PinDataType::Enum, PinDataType::Bool, PinDataType::Voltage, PinDataType::Float, PinDataType::Int}) {
    if (name == toString(type)) return type;
  }
  throw CommandError("a sweep column has the unknown type \"" + name + "\"");
}

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

const host::PinDescription& settablePin(const std::vector<host::PinDescription>& pins, const std::string& name,
                                        const std::string& moduleName) {
  const host::PinDescription* pin = findSetting(pins, name);
  if (pin == nullptr || pin->direction() == PinDirection::Output) {
    std::vector<std::string> names;
    for (const host::PinDescription& d : pins) {
      if (d.direction() != PinDirection::Output) names.push_back(d.name);
    }
    throw CommandError(moduleName + " has no pin \"" + name + "\" to set; it has: " + joinTexts(names), kUsageError);
  }
  return *pin;
}

using Change = std::pair<const host::PinDescription*, std::uint32_t>;

}  // namespace

SweepAxis parseSweepAxis(const std::string& text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) {
    throw CommandError("--sweep " + text + " is neither PIN=FROM:TO:STEP nor PIN=VALUE,VALUE,...", kUsageError);
  }
  SweepAxis axis{text.substr(0, equals), {}};
  const std::string values = text.substr(equals + 1);
  const std::vector<std::string> range = splitText(values, ':');
  if (range.size() == 3) {
    axis.values = rangeValues(text, range);
  } else if (range.size() == 1) {
    axis.values = splitText(values, ',');
    for (const std::string& value : axis.values) {
      if (value.empty()) throw CommandError("--sweep " + text + " has an empty value", kUsageError);
    }
    if (axis.values.size() > kMostSweepPoints) {
      throw CommandError(
          "--sweep " + text.substr(0, equals) + " has more than " + std::to_string(kMostSweepPoints) + " values",
          kUsageError);
    }
  } else {
    throw CommandError("--sweep " + text + " is neither PIN=FROM:TO:STEP nor PIN=VALUE,VALUE,...", kUsageError);
  }
  return axis;
}

int SweepResult::column(const std::string& name) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

double SweepResult::number(std::size_t row, int column) const {
  const std::uint32_t bits = rows.at(row).at(static_cast<std::size_t>(column));
  switch (columns[static_cast<std::size_t>(column)].type) {
    case PinDataType::Float:
    case PinDataType::Voltage: return std::bit_cast<float>(bits);
    case PinDataType::Bool: return bits != 0 ? 1.0 : 0.0;
    default: return static_cast<std::int32_t>(bits);
  }
}

SweepResult runSweep(const SweepRequest& request) {
  if (request.axes.empty()) throw CommandError("a sweep needs a swept pin", kUsageError);
  const std::string path = resolveModulePath(request.module);
  const auto library = loadModule(path);
  const Descriptor descriptor = readDescriptor(*library);
  const auto pins = readDescriptions(*library);
  const ModuleShape shape = shapeOf(pins);
  if (shape == ModuleShape::Other) {
    throw CommandError(descriptor.name + " has no A, B and C pins that calc could drive");
  }

  std::map<std::int32_t, std::uint32_t> settings;
  auto setting = [&](const char* name, const std::string& text, const char* option) {
    if (text.empty()) return;
    const host::PinDescription& pin = settablePin(pins, name, descriptor.name);
    settings[pin.number] = parseListOption(pin, text, option);
  };
  setting("Formula", request.formula, "--formula");
  setting("Calculate", request.calculate, "--calculate");
  setting("Rounding Mode", request.rounding, "--rounding");

  auto parseChange = [&](const std::string& name, const std::string& value) -> Change {
    const host::PinDescription& pin = settablePin(pins, name, descriptor.name);
    return {&pin, parsePinValue(pin, value)};
  };
  // Every value is checked before anything runs.
  std::vector<Change> fixed;
  for (const std::string& assignment : request.assignments) {
    const auto equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) {
      throw CommandError("\"" + assignment + "\" is not an assignment such as A=7", kUsageError);
    }
    fixed.push_back(parseChange(assignment.substr(0, equals), assignment.substr(equals + 1)));
  }
  std::size_t points = 1;
  std::vector<std::vector<Change>> axes;
  SweepResult result;
  result.module = descriptor.name;
  for (const SweepAxis& axis : request.axes) {
    std::vector<Change> values;
    for (const std::string& value : axis.values) values.push_back(parseChange(axis.pin, value));
    points *= values.size();
    if (values.empty() || points > kMostSweepPoints) {
      throw CommandError("the sweep has more than " + std::to_string(kMostSweepPoints) + " points", kUsageError);
    }
    result.sweptPins.push_back(values.front().first->name);
    axes.push_back(std::move(values));
  }

  // The columns: swept pins other than A, B and C (a setting), then A, B,
  // C and Error as calc shows them.
  std::vector<const host::PinDescription*> shown;
  for (const auto& values : axes) {
    const host::PinDescription* pin = values.front().first;
    bool listed = false;
    for (const host::PinDescription* other : shown) listed = listed || other == pin;
    if (!listed && pin->name != "A" && pin->name != "B" && pin->name != "C") shown.push_back(pin);
  }
  for (const char* name : {"A", "B", "C", "Error"}) {
    const host::PinDescription* pin = findPin(pins, name, PinDirection::Output);
    if (pin == nullptr) pin = findPin(pins, name, PinDirection::Input);
    if (pin != nullptr) shown.push_back(pin);
  }
  for (const host::PinDescription* pin : shown) result.columns.push_back({pin->name, pin->dataType()});

  std::vector<std::size_t> at(axes.size(), 0);
  for (std::size_t point = 0; point < points; ++point) {
    HostSession session(*library, shape != ModuleShape::EditorSide, {.bufferSize = kBlock});
    session.startUp(settings, 44100.0F, kBlock);
    host::DspInstance* dsp = session.dsp();
    std::int32_t clock = 0;
    auto apply = [&](const Change& change) {
      clock += kClockStep;
      if (dsp != nullptr) {
        dsp->setClock(clock);
        dsp->restartBuffers();
      }
      session.change(*change.first, change.second);
    };
    for (const Change& change : fixed) apply(change);
    for (std::size_t axis = 0; axis < axes.size(); ++axis) apply(axes[axis][at[axis]]);
    if (shape == ModuleShape::AudioRate && dsp != nullptr) {
      clock += kClockStep;
      dsp->setClock(clock);
      dsp->restartBuffers();
      dsp->process(0, kBlock);
    }
    std::vector<std::uint32_t> row;
    for (const host::PinDescription* pin : shown) row.push_back(session.value(*pin));
    result.rows.push_back(std::move(row));
    // The last swept pin varies fastest.
    for (std::size_t axis = axes.size(); axis-- > 0;) {
      if (++at[axis] < axes[axis].size()) break;
      at[axis] = 0;
    }
  }

  for (const char* name : {"Formula", "Calculate", "Rounding Mode"}) {
    const host::PinDescription* pin = findSetting(pins, name);
    if (pin == nullptr) continue;
    const auto entries = host::listEntries(pin->listText);
    auto chosen = static_cast<std::int32_t>(startValues(pins, settings)[static_cast<std::size_t>(pin->number)]);
    for (const auto& [changed, bits] : fixed) {
      if (changed == pin) chosen = static_cast<std::int32_t>(bits);
    }
    result.settings.emplace_back(name, chosen >= 0 && static_cast<std::size_t>(chosen) < entries.size()
                                           ? entries[static_cast<std::size_t>(chosen)]
                                           : std::to_string(chosen));
  }
  return result;
}

void printSweepCsv(std::ostream& out, const SweepResult& result) {
  for (std::size_t i = 0; i < result.columns.size(); ++i) out << (i > 0 ? "," : "") << csvField(result.columns[i].name);
  out << '\n';
  for (const auto& row : result.rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      out << (i > 0 ? "," : "") << csvField(formatValue(result.columns[i].type, row[i]));
    }
    out << '\n';
  }
}

Json sweepJson(const SweepResult& result) {
  Json json = jsonDocument();
  json["module"] = jsonText(result.module);
  for (const auto& [name, text] : result.settings) json[name] = jsonText(text);
  Json swept = Json::array();
  for (const std::string& pin : result.sweptPins) swept.push_back(jsonText(pin));
  json["sweep"] = std::move(swept);
  Json columns = Json::array();
  for (const SweepColumn& column : result.columns) {
    Json one;
    one["name"] = jsonText(column.name);
    one["type"] = toString(column.type);
    columns.push_back(std::move(one));
  }
  json["columns"] = std::move(columns);
  Json rows = Json::array();
  for (const auto& row : result.rows) {
    Json values = Json::array();
    for (std::size_t i = 0; i < row.size(); ++i) values.push_back(valueJson(result.columns[i].type, row[i]));
    rows.push_back(std::move(values));
  }
  json["rows"] = std::move(rows);
  return json;
}

SweepResult sweepFromJson(const Json& document) {
  try {
    SweepResult result;
    result.module = document.at("module").get<std::string>();
    for (const char* name : {"Formula", "Calculate", "Rounding Mode"}) {
      if (document.contains(name)) result.settings.emplace_back(name, document.at(name).get<std::string>());
    }
    for (const Json& pin : document.at("sweep")) result.sweptPins.push_back(pin.get<std::string>());
    for (const Json& column : document.at("columns")) {
      result.columns.push_back({column.at("name").get<std::string>(), typeNamed(column.at("type").get<std::string>())});
    }
    for (const Json& values : document.at("rows")) {
      if (values.size() != result.columns.size()) throw CommandError("a sweep row has the wrong number of values");
      std::vector<std::uint32_t> row;
      for (std::size_t i = 0; i < values.size(); ++i) row.push_back(valueFromJson(result.columns[i].type, values[i]));
      result.rows.push_back(std::move(row));
    }
    return result;
  } catch (const Json::exception& error) {
    throw CommandError(std::string("the sweep's values did not come back as expected: ") + error.what());
  }
}

}  // namespace qym::cli
