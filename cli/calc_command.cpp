// qymhost calc: one module run as a host runs it, a few changes applied in
// order, and the values of A, B, C and Error afterwards.
#include "cli/calc_command.h"

#include <CLI/CLI.hpp>

#include <bit>
#include <cmath>
#include <cstdlib>

#include <iostream>
#include <map>
#include <memory>

#include "cli/command_error.h"
#include "cli/descriptor.h"
#include "cli/host_session.h"
#include "cli/json_output.h"
#include "cli/module_loading.h"
#include "cli/module_shape.h"
#include "cli/pin_lookup.h"
#include "cli/pin_text.h"
#include "cli/relay_arguments.h"
#include "cli/standard_streams.h"
#include "cli/sweep.h"
#include "cli/text_table.h"
#include "cli/value_text.h"

namespace qym::cli {
namespace {

// Changes given on the command line happen this many samples apart, so
// that the trace shows which call belongs to which change.
constexpr std::int32_t kClockStep = 100;
constexpr std::int32_t kBlock = 64;

const host::PinDescription& requireSetting(const std::vector<host::PinDescription>& pins, const std::string& name) {
  const host::PinDescription* pin = findSetting(pins, name);
  if (pin == nullptr) {
    std::vector<std::string> names;
    for (const host::PinDescription& d : pins) {
      if (d.direction() != PinDirection::Output) names.push_back(d.name);
    }
    throw CommandError("the module has no pin \"" + name + "\" to set; it has: " + joinTexts(names), kUsageError);
  }
  return *pin;
}

struct Shown {
  std::string label, value;
  Json json;  // the value as its type has it: a number, true or false
};

Json pinValueJson(const host::PinDescription& pin, std::uint32_t bits) {
  switch (pin.dataType()) {
    case PinDataType::Float:
    case PinDataType::Voltage:
      // Through the shortest text that gives the float back, so that 0.1
      // is written as 0.1 and not as the double nearest the float.
      return jsonNumber(std::strtod(formatFloat(std::bit_cast<float>(bits)).c_str(), nullptr));
    case PinDataType::Bool: return bits != 0;
    default: return static_cast<std::int32_t>(bits);
  }
}

}  // namespace

Command addCalc(CLI::App& app) {
  auto options = std::make_shared<CalcOptions>();
  CLI::App* command =
      app.add_subcommand("calc", "Run one module as a host would and print A, B, C and Error after the assignments");
  command->add_option("module", options->module, "Module file")->required();
  command->add_option("assignments", options->assignments,
                      "Pin changes in order: A=7 B=2 (also Formula=..., Calculate=..., \"Rounding Mode\"=...)");
  command->add_option("-f,--formula", options->formula, "Formula: list text (\"a/b->c\") or number 0..15");
  command->add_option("-c,--calculate", options->calculate,
                      "Calculate mode: list text (\"AC>b & Bc>a\") or number 0..8");
  command->add_option("-r,--rounding", options->rounding,
                      "Rounding Mode: \"Truncate\", \"Round Off\", \"Round Up\" or 0..2");
  command->add_flag("--trace", options->trace,
                    "Print every host call the module made, with clock, pin, status and value");
  command->add_flag("--json", options->json, "Print JSON");
  command
      ->add_option("--sweep", options->sweeps,
                   "Run once per value: PIN=FROM:TO:STEP or PIN=VALUE,VALUE,...; repeatable (a grid, the first "
                   "slowest); prints a row per point as CSV, or JSON with --json")
      ->allow_extra_args(false);
  return {command, [options](const CommonOptions& common) {
            if (needsWindowsHost(resolveModulePath(options->module))) {
              return relayCalc(windowsHostFor(common), *options);
            }
            return runCalc(*options);
          }};
}

namespace {

// Every sweep is checked before anything runs, also before a relay.
SweepRequest sweepRequest(const CalcOptions& options) {
  if (options.trace) throw CommandError("--trace shows one run; a --sweep makes many", kUsageError);
  for (const auto* given : {&options.formula, &options.calculate, &options.rounding}) {
    if (*given && (*given)->empty())
      throw CommandError("an empty setting is neither a list entry nor a number", kUsageError);
  }
  SweepRequest request{options.module,
                       options.formula.value_or(""),
                       options.calculate.value_or(""),
                       options.rounding.value_or(""),
                       options.assignments,
                       {}};
  for (const std::string& sweep : options.sweeps) request.axes.push_back(parseSweepAxis(sweep));
  return request;
}

}  // namespace

int runCalc(const CalcOptions& options) {
  if (!options.sweeps.empty()) {
    const SweepResult result = runSweep(sweepRequest(options));
    if (options.json) {
      printJson(std::cout, sweepJson(result));
    } else {
      printSweepCsv(std::cout, result);
    }
    return 0;
  }
  const std::string path = resolveModulePath(options.module);
  const ModuleOutputCapture moduleOutput;
  const auto library = loadModule(path);
  const Descriptor descriptor = readDescriptor(*library);
  const auto pins = readDescriptions(*library);
  const ModuleShape shape = shapeOf(pins);
  if (shape == ModuleShape::Other) {
    throw CommandError(descriptor.name + " has no A, B and C pins that calc could drive");
  }

  HostSession session(*library, shape != ModuleShape::EditorSide, {.bufferSize = kBlock});
  if (options.trace || options.json) session.enableTrace();

  std::map<std::int32_t, std::uint32_t> settings;
  auto setting = [&](const char* name, const std::optional<std::string>& text, const char* option) {
    if (!text) return;
    const host::PinDescription& pin = requireSetting(pins, name);
    settings[pin.number] = parseListOption(pin, *text, option);
  };
  setting("Formula", options.formula, "--formula");
  setting("Calculate", options.calculate, "--calculate");
  setting("Rounding Mode", options.rounding, "--rounding");

  // Assignments are checked before anything runs.
  std::vector<std::pair<const host::PinDescription*, std::uint32_t>> changes;
  for (const std::string& assignment : options.assignments) {
    const auto equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) {
      throw CommandError("\"" + assignment + "\" is not an assignment such as A=7", kUsageError);
    }
    const host::PinDescription& pin = requireSetting(pins, assignment.substr(0, equals));
    if (pin.direction() == PinDirection::Output) {
      throw CommandError(assignment + ": " + pin.name + " is an output of " + descriptor.name +
                             "; a host sets only inputs and parameters",
                         kUsageError);
    }
    const std::uint32_t bits = parsePinValue(pin, assignment.substr(equals + 1));
    if (pin.dataType() == PinDataType::Enum && bits >= host::listEntries(pin.listText).size()) {
      std::cerr << "qymhost: warning: " << assignment << " is outside " << pin.name << "'s list (0 to "
                << host::listEntries(pin.listText).size() - 1 << "); sent as it is, to see how the module clamps it\n";
    }
    changes.emplace_back(&pin, bits);
  }

  session.startUp(settings, 44100.0F, kBlock);
  host::DspInstance* dsp = session.dsp();
  std::int32_t clock = 0;
  for (const auto& [pin, bits] : changes) {
    clock += kClockStep;
    if (dsp != nullptr) {
      // A host keeps the clock inside the buffers it hands out.
      dsp->setClock(clock);
      dsp->restartBuffers();
    }
    session.change(*pin, bits);
  }
  if (shape == ModuleShape::AudioRate && dsp != nullptr) {
    // C is a sample stream: one block shows what the module makes of A and B.
    clock += kClockStep;
    dsp->setClock(clock);
    dsp->restartBuffers();
    session.traceAction("process", nullptr, std::to_string(kBlock) + " samples");
    dsp->process(0, kBlock);
  }

  std::vector<Shown> shown;
  for (const char* name : {"A", "B", "C", "Error"}) {
    const host::PinDescription* pin = findPin(pins, name, PinDirection::Output);
    if (pin == nullptr) pin = findPin(pins, name, PinDirection::Input);
    if (pin == nullptr) continue;
    const std::uint32_t bits = session.value(*pin);
    shown.push_back({name, formatPinValue(*pin, bits), pinValueJson(*pin, bits)});
  }
  auto listed = [&](const char* name) -> std::string {
    const host::PinDescription* pin = findSetting(pins, name);
    if (pin == nullptr) return "";
    const auto entries = host::listEntries(pin->listText);
    const auto bits = session.value(*pin);
    const auto number = static_cast<std::int32_t>(bits);
    if (number >= 0 && static_cast<std::size_t>(number) < entries.size())
      return entries[static_cast<std::size_t>(number)];
    return std::to_string(number);
  };

  if (options.json) {
    Json json = jsonDocument();
    json["module"] = jsonText(descriptor.name);
    for (const char* name : {"Formula", "Calculate", "Rounding Mode"}) {
      const std::string text = listed(name);
      if (!text.empty()) json[name] = jsonText(text);
    }
    Json values = Json::object();
    for (const Shown& s : shown) values[s.label] = s.json;
    json["values"] = std::move(values);
    Json trace = Json::array();
    for (const TraceEntry& entry : session.trace()) {
      Json one;
      one["clock"] = entry.clock;
      one["side"] = entry.side;
      one["call"] = entry.call;
      if (!entry.pin.empty()) one["pin"] = jsonText(entry.pin);
      // Values and times as their types have them; a list entry's text too.
      if (entry.valuePin != nullptr) {
        one["value"] = pinValueJson(*entry.valuePin, entry.valueBits);
        const auto entries = host::listEntries(entry.valuePin->listText);
        if (entry.valueBits < entries.size()) one["valueText"] = jsonText(entries[entry.valueBits]);
      } else if (entry.valueNumber) {
        const double number = *entry.valueNumber;
        one["value"] = number == std::floor(number) && std::fabs(number) < 0x1p53
                           ? Json(static_cast<std::int64_t>(number))
                           : jsonNumber(number);
      } else if (entry.valueFlag) {
        one["value"] = *entry.valueFlag;
      } else if (!entry.value.empty()) {
        one["value"] = jsonText(entry.value);
      }
      if (!entry.status.empty()) one["status"] = entry.status;
      if (entry.timeNumber) one["time"] = *entry.timeNumber;
      trace.push_back(std::move(one));
    }
    json["trace"] = std::move(trace);
    printJson(std::cout, json);
    return 0;
  }

  if (options.trace) {
    TextTable table({"clock", "side", "call", "pin", "value", "status", "time"});
    table.alignRight(0);
    table.alignRight(6);
    for (const TraceEntry& entry : session.trace()) {
      table.addRow(
          {std::to_string(entry.clock), entry.side, entry.call, entry.pin, entry.value, entry.status, entry.time});
    }
    table.print(std::cout);
    std::cout << '\n';
  }
  std::cout << descriptor.name;
  const char* separator = ": ";
  for (const char* name : {"Formula", "Calculate", "Rounding Mode"}) {
    const std::string text = listed(name);
    if (text.empty()) continue;
    std::cout << separator << name << " \"" << text << '"';
    separator = ", ";
  }
  std::cout << '\n';
  for (const Shown& s : shown) std::cout << s.label << " = " << s.value << '\n';
  return 0;
}

int relayCalc(const std::string& windowsHost, const CalcOptions& options) {
  Relay relay;
  relay.run.arguments = {"calc", relay.modulePath(options.module)};
  // Each option and its value apart: "--formula=" with nothing after it
  // would take the next word.
  for (const auto& [option, value] :
       {std::pair{"--formula", &options.formula}, std::pair{"--calculate", &options.calculate},
        std::pair{"--rounding", &options.rounding}}) {
    if (!*value) continue;
    relay.run.arguments.emplace_back(option);
    relay.run.arguments.push_back(**value);
  }
  if (options.trace) relay.run.arguments.emplace_back("--trace");
  if (options.json) relay.run.arguments.emplace_back("--json");
  if (!options.sweeps.empty()) (void)sweepRequest(options);
  for (const std::string& sweep : options.sweeps) relay.run.arguments.push_back("--sweep=" + sweep);
  // After "--" every word is an assignment, whatever it starts with.
  relay.run.arguments.emplace_back("--");
  relay.run.arguments.insert(relay.run.arguments.end(), options.assignments.begin(), options.assignments.end());
  return relay.start(windowsHost);
}

}  // namespace qym::cli
