#include "cli/plot/plot_command.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "cli/command_error.h"
#include "cli/descriptor.h"
#include "cli/json_output.h"
#include "cli/module_file.h"
#include "cli/module_loading.h"
#include "cli/pin_lookup.h"
#include "cli/plot/curve_plot.h"
#include "cli/plot/signal_plot.h"
#include "cli/relay_arguments.h"
#include "cli/value_text.h"
#include "cli/wine_relay.h"

namespace qym::cli {
namespace {

struct PlotArguments {
  plot::CurvePlotOptions curve;
  std::string size;
  int channel = 1;
};

std::pair<int, int> parseSize(const std::string& text) {
  const std::size_t by = text.find('x');
  if (by != std::string::npos) {
    const auto width = parseInt(text.substr(0, by));
    const auto height = parseInt(text.substr(by + 1));
    if (width && height && *width >= 200 && *width <= 8000 && *height >= 150 && *height <= 8000) {
      return {*width, *height};
    }
  }
  throw CommandError("--size " + text + " is not WIDTHxHEIGHT from 200x150 to 8000x8000 pixels", kUsageError);
}

PinDataType pinTypeOfA(const std::string& module) {
  const auto library = loadModule(resolveModulePath(module));
  const auto pins = readDescriptions(*library);
  const host::PinDescription* a = findPin(pins, "A", PinDirection::Input);
  if (a == nullptr) throw CommandError(readDescriptor(*library).name + " has no input A to draw C over");
  return a->dataType();
}

// qymhost.exe's standard output of one run, or its exit status.
struct Relayed {
  int status = 0;
  std::string output;
};

Relayed relayCaptured(const std::string& windowsHost, Relay& relay) {
  Relayed relayed;
  relay.run.captured = &relayed.output;
  relayed.status = relay.start(windowsHost);
  if (relayed.status != 0) std::cout << relayed.output;
  return relayed;
}

Json parsedJson(const std::string& text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    throw CommandError(std::string("qymhost.exe's answer is not JSON: ") + error.what());
  }
}

int drawCurve(const plot::CurvePlotOptions& options, plot::PictureFormat format, const SweepResult& result) {
  const plot::Chart chart = plot::curveChart(options, result);
  plot::Canvas canvas(format, options.width, options.height);
  plot::drawChart(canvas, chart);
  plot::writePicture(options.output, canvas.finish());
  std::size_t errors = chart.sharedErrors.size();
  for (const plot::Curve& curve : chart.curves) errors += curve.errors.size();
  std::cout << "drew " << chart.title << ", C over A from " << options.aRange << " for B = " << options.bValues;
  if (errors > 0) std::cout << ", Error marked in " << errors << (errors == 1 ? " stretch" : " stretches");
  std::cout << ", into " << options.output << '\n';
  return 0;
}

int relayCurve(const std::string& windowsHost, const plot::CurvePlotOptions& options, plot::PictureFormat format) {
  PinDataType type = PinDataType::Float;
  {
    Relay relay;
    relay.run.arguments = {"info", "--json", relay.modulePath(options.module)};
    const Relayed info = relayCaptured(windowsHost, relay);
    if (info.status != 0) return info.status;
    bool found = false;
    try {
      const Json document = parsedJson(info.output);
      for (const Json& pin : document.at("modules").at(0).at("pins")) {
        if (pin.at("name") != "A" || pin.at("direction") != "Input") continue;
        type = static_cast<PinDataType>(pin.at("dataTypeCode").get<int>());
        found = true;
      }
    } catch (const Json::exception& error) {
      throw CommandError(std::string("qymhost.exe's pin table did not come as expected: ") + error.what());
    }
    if (!found) throw CommandError(options.module + " has no input A to draw C over");
  }
  const SweepRequest request = plot::curveSweep(options, type);
  Relay relay;
  auto& arguments = relay.run.arguments;
  arguments = {"calc", relay.modulePath(options.module), "--json"};
  relay.append("--formula", options.formula);
  relay.append("--calculate", options.calculate);
  relay.append("--rounding", options.rounding);
  for (const SweepAxis& axis : request.axes)
    arguments.push_back("--sweep=" + axis.pin + "=" + joinTexts(axis.values, ","));
  const Relayed swept = relayCaptured(windowsHost, relay);
  if (swept.status != 0) return swept.status;
  return drawCurve(options, format, sweepFromJson(parsedJson(swept.output)));
}

int runCurve(const plot::CurvePlotOptions& options, plot::PictureFormat format) {
  return drawCurve(options, format, runSweep(plot::curveSweep(options, pinTypeOfA(options.module))));
}

bool isModuleFile(const std::string& path) { return inspectModuleFile(path).format != ModuleFormat::Unknown; }

}  // namespace

bool picturesSupported() { return true; }

namespace {

class SignalPictureSink : public SignalPlotSink {
 public:
  SignalPictureSink(const std::string& picture, double rate, std::int64_t frames, std::string title)
      : picture_(picture),
        format_(plot::pictureFormatOf(picture)),
        signal_(rate, frames, 800, 500),
        title_(std::move(title)) {}
  void add(const float* samples, std::int64_t count) override { signal_.add(samples, count); }
  void write() override { plot::writePicture(picture_, signal_.draw(format_, title_)); }

 private:
  std::string picture_;
  plot::PictureFormat format_;
  plot::SignalPicture signal_;
  std::string title_;
};

}  // namespace

void checkPictureName(const std::string& picture) { (void)plot::pictureFormatOf(picture); }

std::unique_ptr<SignalPlotSink> signalPlotSink(const std::string& picture, double rate, std::int64_t frames,
                                               const std::string& title) {
  return std::make_unique<SignalPictureSink>(picture, rate, frames, title);
}

Command addPlot(CLI::App& app) {
  auto given = std::make_shared<PlotArguments>();
  plot::CurvePlotOptions& curve = given->curve;
  CLI::App* command = app.add_subcommand(
      "plot", "Draw a formula's curve from a module file, or a sound file's waveform and spectrum, into PNG or SVG");
  command->add_option("file", curve.module, "Module file (C over A) or sound file (waveform and spectrum)")->required();
  command->add_option("-o,--output", curve.output, "Picture to write: NAME.png or NAME.svg")->required();
  command->add_option("-f,--formula", curve.formula, "Formula: list text (\"a/b->c\") or number 0..15");
  command->add_option("-c,--calculate", curve.calculate, "Calculate mode: list text or number 0..8");
  command->add_option("-r,--rounding", curve.rounding,
                      "Rounding Mode: \"Truncate\", \"Round Off\", \"Round Up\" or 0..2");
  command->add_option("--a", curve.aRange, "A's range FROM:TO (volts for Math Volts)")->capture_default_str();
  command->add_option("--b", curve.bValues, "B's values, a curve each: VALUE,VALUE,... (volts for Math Volts)")
      ->capture_default_str();
  command->add_option("--c", curve.cRange, "C's range FROM:TO (default: the values')");
  command->add_option("--channel", given->channel, "The channel of a sound file, from 1")->check(CLI::Range(1, 1024));
  command->add_option("--size", given->size, "Picture size in pixels, WIDTHxHEIGHT (default 800x500)");
  // The options that only one kind of file takes.
  const std::vector<const CLI::Option*> curveOnly{command->get_option("--formula"),  command->get_option("--calculate"),
                                                  command->get_option("--rounding"), command->get_option("--a"),
                                                  command->get_option("--b"),        command->get_option("--c")};
  const CLI::Option* channelOption = command->get_option("--channel");
  return {
      command, [given, curveOnly, channelOption](const CommonOptions& common) -> int {
        plot::CurvePlotOptions options = given->curve;
        if (!given->size.empty()) std::tie(options.width, options.height) = parseSize(given->size);
        const plot::PictureFormat format = plot::pictureFormatOf(options.output);
        std::string path = options.module;
        if (!isModuleFile(path)) {
          // A bare module name ("qym_math_f") is found as calc finds it.
          try {
            const std::string resolved = resolveModulePath(path);
            if (isModuleFile(resolved)) path = resolved;
          } catch (const CommandError&) {
          }
        }
        if (!isModuleFile(path)) {
          for (const CLI::Option* option : curveOnly) {
            if (option->count() > 0) {
              throw CommandError(
                  option->get_name() + " is for a module file's curve, and " + options.module + " is not a module file",
                  kUsageError);
            }
          }
          plot::SignalPlotOptions signal{options.module, options.output, given->channel - 1, options.width,
                                         options.height};
          return plot::plotSoundFile(signal, format);
        }
        if (channelOption->count() > 0) {
          throw CommandError("--channel is for a sound file, and " + options.module + " is a module file", kUsageError);
        }
        plot::parseRange(options.aRange, "--a");
        if (!options.cRange.empty()) plot::parseRange(options.cRange, "--c");
        return needsWindowsHost(path) ? relayCurve(findWindowsHost(common.windowsHost), options, format)
                                      : runCurve(options, format);
      }};
}

}  // namespace qym::cli
