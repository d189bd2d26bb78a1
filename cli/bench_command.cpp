// qymhost bench: what a module costs the host, against a plain copy of the
// same block measured in the same run. The Voltage module per formula and
// per kernel family (which inputs stream), each streaming case also on
// subnormal samples against its time on normal ones; the event-rate and editor-side
// modules per event (a change of A, with the module's host calls). Times
// include our host's bookkeeping of each call, as any host has some.
#include "cli/bench_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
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
#include "cli/relay_arguments.h"
#include "cli/standard_streams.h"
#include "cli/text_table.h"
#include "cli/value_text.h"
#include "modules/volts/kernel_family.h"

namespace qym::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Runs `work` (which does `units` of work per call) in growing batches for
// at least `seconds`; the time per unit in nanoseconds.
template <class Work>
double nanosecondsPerUnit(double seconds, double units, Work&& work) {
  work();  // warm caches and branch predictors
  std::int64_t calls = 0;
  std::int64_t batch = 1;
  const auto start = Clock::now();
  double elapsed = 0.0;
  while (elapsed < seconds) {
    for (std::int64_t i = 0; i < batch; ++i) work();
    calls += batch;
    batch = std::min<std::int64_t>(batch * 2, 4096);
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  }
  return elapsed * 1e9 / (static_cast<double>(calls) * units);
}

// The baseline: copying one block of samples from one buffer to another.
double copyNanosecondsPerSample(double seconds, std::int32_t block) {
  std::vector<float> from(static_cast<std::size_t>(block), 0.25F), to(static_cast<std::size_t>(block));
  return nanosecondsPerUnit(seconds, block, [&] {
    std::memcpy(to.data(), from.data(), to.size() * sizeof(float));
    // Keeps the copy from being left out.
    asm volatile("" : : "r"(to.data()) : "memory");
  });
}

struct Row {
  std::string formula, family;
  double nanoseconds = 0.0;  // per sample or per event
  double ratio = 0.0;        // to copying one block, sample for sample or event for block
  // The Voltage module's streaming cases again on subnormal samples; 0 where
  // not measured.
  double subnormalNanoseconds = 0.0;
};

// The samples a Voltage case runs on. Normal: values with every formula
// defined (positive, below one, A and B apart). Subnormal: the tail of a
// decaying signal, A subnormal or just above the smallest normal throughout
// and B every other sample, static values a tenth of the normal ones; sums,
// halves, products and quotients then fall below the normal range.
enum class Samples { Normal, Subnormal };

float sampleFor(Samples samples, bool isA, std::size_t i) {
  const float base = isA ? 0.35F : 0.2F;
  const float normal = base + 0.0001F * static_cast<float>(i % 97);
  if (samples == Samples::Normal || (!isA && i % 2 == 1)) return normal;
  // Exponent fields 0 to 3 and both signs, from a multiplicative hash.
  const auto hash = static_cast<std::uint32_t>(i * 2654435761U + (isA ? 0U : 0x9E3779B9U));
  return std::bit_cast<float>((hash & 0x80000000U) | ((hash >> 5) & 0x01FFFFFFU));
}

// ns per sample of one formula and family of the Voltage module.
double measureVoltage(const host::ModuleLibrary& library, const std::vector<host::PinDescription>& pins,
                      std::size_t formulaNumber, KernelFamily family, Samples samples, std::int32_t block,
                      double seconds) {
  const host::PinDescription* formula = findSetting(pins, "Formula");
  const host::PinDescription* a = findPin(pins, "A", PinDirection::Input);
  const host::PinDescription* b = findPin(pins, "B", PinDirection::Input);
  HostSession session(library, true, {.bufferSize = block});
  const bool aStreaming = aStreams(family);
  const bool bStreaming = bStreams(family);
  const float scale = samples == Samples::Normal ? 1.0F : 0.1F;
  std::map<std::int32_t, std::uint32_t> settings;
  if (formula != nullptr) settings[formula->number] = static_cast<std::uint32_t>(formulaNumber);
  settings[a->number] = std::bit_cast<std::uint32_t>(0.35F * scale);
  settings[b->number] = std::bit_cast<std::uint32_t>(0.2F * scale);
  session.startUp(settings, 44100.0F, block);
  host::DspInstance& dsp = *session.dsp();
  for (const auto& [pin, streams, isA] : {std::tuple{a, aStreaming, true}, std::tuple{b, bStreaming, false}}) {
    if (!streams) continue;
    auto buffer = dsp.buffer(pin->dspIndex);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = sampleFor(samples, isA, i);
    dsp.update(pin->dspIndex, static_cast<std::int32_t>(PinStatus::Streaming));
  }
  std::int32_t calls = 0;
  return nanosecondsPerUnit(seconds, block, [&] {
    dsp.process(0, block);
    // A host that ignores the sleep request keeps calling; forget its calls.
    if (++calls % 256 == 0) dsp.transcript().clear();
  });
}

// Runs the first case for a while, unmeasured: without it the processor's
// clock and caches are still coming up while the first rows are measured,
// which then read up to 1.7 times slow.
void warmUpVoltage(const host::ModuleLibrary& library, const std::vector<host::PinDescription>& pins,
                   const BenchOptions& options) {
  constexpr double kWarmUpSeconds = 0.2;
  measureVoltage(library, pins, 0, KernelFamily::BothStreaming, Samples::Normal, options.block,
                 std::max(kWarmUpSeconds, 5 * options.secondsPerCase));
}

std::vector<Row> benchVoltage(const host::ModuleLibrary& library, const std::vector<host::PinDescription>& pins,
                              const BenchOptions& options, double copyPerSample) {
  const host::PinDescription* formula = findSetting(pins, "Formula");
  const auto entries = formula != nullptr ? host::listEntries(formula->listText) : std::vector<std::string>{"-"};
  std::vector<Row> rows;
  for (std::size_t f = 0; f < entries.size(); ++f) {
    for (const KernelFamily family : kKernelFamilies) {
      const double perSample =
          measureVoltage(library, pins, f, family, Samples::Normal, options.block, options.secondsPerCase);
      const double subnormal =
          family == KernelFamily::BothStatic
              ? 0.0
              : measureVoltage(library, pins, f, family, Samples::Subnormal, options.block, options.secondsPerCase);
      rows.push_back({entries[f], toString(family), perSample, perSample / copyPerSample, subnormal});
    }
  }
  return rows;
}

std::vector<Row> benchEvents(const host::ModuleLibrary& library, const std::vector<host::PinDescription>& pins,
                             ModuleShape shape, const BenchOptions& options, double copyPerBlock) {
  const host::PinDescription* formula = findSetting(pins, "Formula");
  const host::PinDescription* a = findPin(pins, "A", PinDirection::Input);
  const auto entries = formula != nullptr ? host::listEntries(formula->listText) : std::vector<std::string>{"-"};
  std::vector<Row> rows;
  for (std::size_t f = 0; f < entries.size(); ++f) {
    HostSession session(library, shape == ModuleShape::EventRate);
    std::map<std::int32_t, std::uint32_t> settings;
    if (formula != nullptr) settings[formula->number] = static_cast<std::uint32_t>(f);
    session.startUp(settings, 44100.0F, options.block);
    const bool isFloat = a->dataType() == PinDataType::Float;
    std::int32_t n = 0;
    const double perEvent = nanosecondsPerUnit(options.secondsPerCase, 1.0, [&] {
      // Values 2 to 5 keep every formula defined.
      const std::int32_t v = 2 + (n++ & 3);
      session.change(*a, isFloat ? std::bit_cast<std::uint32_t>(static_cast<float>(v)) : static_cast<std::uint32_t>(v));
      if (n % 256 == 0) {
        session.gui().transcript().clear();
        if (session.dsp() != nullptr) session.dsp()->transcript().clear();
      }
    });
    rows.push_back({entries[f], shape == ModuleShape::EventRate ? "PinUpdate of A" : "change of A (GUI opcode 7)",
                    perEvent, perEvent / copyPerBlock});
  }
  return rows;
}

// A length of time that a run can take: above 0 and finite.
CLI::Validator positiveSeconds() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value <= 0.0 || value > 3600.0) {
          return "a number of seconds above 0 and at most 3600, not " + text;
        }
        return {};
      },
      "SECONDS");
}

}  // namespace

Command addBench(CLI::App& app) {
  auto options = std::make_shared<BenchOptions>();
  CLI::App* command = app.add_subcommand(
      "bench", "Measure the Voltage module per formula and family, or an event-rate module per event");
  command->add_option("module", options->module, "Module file")->required();
  command
      ->add_option("--block", options->blocks,
                   "Samples per process call; a list (--block 1,2,3,7,16,64) measures each size in turn")
      ->delimiter(',')
      ->capture_default_str()
      ->check(CLI::Range(1, 1 << 16));
  command->add_option("--time", options->secondsPerCase, "Seconds measured per case")
      ->capture_default_str()
      ->check(positiveSeconds());
  command->add_flag("--json", options->json, "Print JSON");
  return {command, [options](const CommonOptions& common) {
            if (needsWindowsHost(resolveModulePath(options->module))) {
              return relayBench(windowsHostFor(common), *options);
            }
            return runBench(*options);
          }};
}

namespace {

struct BenchRun {
  std::int32_t block;
  double copyPerSample, copyPerBlock;
  std::vector<Row> rows;
};

Json runJson(const BenchRun& run, bool perSample) {
  Json json;
  json["block"] = run.block;
  json["copyNanosecondsPerSample"] = jsonNumber(run.copyPerSample);
  json["copyNanosecondsPerBlock"] = jsonNumber(run.copyPerBlock);
  Json results = Json::array();
  for (const Row& row : run.rows) {
    Json one;
    one["formula"] = row.formula;
    one[perSample ? "family" : "event"] = row.family;
    one["nanoseconds"] = jsonNumber(row.nanoseconds);
    one[perSample ? "ratioToCopy" : "ratioToBlockCopy"] = jsonNumber(row.ratio);
    if (row.subnormalNanoseconds > 0.0) {
      one["subnormalNanoseconds"] = jsonNumber(row.subnormalNanoseconds);
      one["subnormalRatio"] = jsonNumber(row.subnormalNanoseconds / row.nanoseconds);
    }
    results.push_back(std::move(one));
  }
  json["results"] = std::move(results);
  return json;
}

void printRun(const Descriptor& descriptor, const BenchRun& run, bool perSample) {
  std::cout << descriptor.name << ", blocks of " << run.block << " samples; a plain copy takes "
            << formatFixed(run.copyPerSample, 3) << " ns per sample (" << formatFixed(run.copyPerBlock, 1)
            << " ns per block)\n\n";
  TextTable table(perSample ? std::vector<std::string>{"formula", "family", "ns/sample", "Msamples/s", "x copy",
                                                       "subnormal", "x normal"}
                            : std::vector<std::string>{"formula", "event", "ns/event", "events/s", "x block copy"});
  for (std::size_t c = 2; c < (perSample ? 7U : 5U); ++c) table.alignRight(c);
  for (const Row& row : run.rows) {
    const double rate = 1e9 / row.nanoseconds;
    std::vector<std::string> cells = {row.formula, row.family, formatFixed(row.nanoseconds, perSample ? 3 : 1),
                                      perSample ? formatFixed(rate / 1e6, 1) : formatFixed(rate, 0),
                                      formatFixed(row.ratio, 2)};
    if (perSample) {
      const bool measured = row.subnormalNanoseconds > 0.0;
      cells.push_back(measured ? formatFixed(row.subnormalNanoseconds, 3) : "-");
      cells.push_back(measured ? formatFixed(row.subnormalNanoseconds / row.nanoseconds, 2) : "-");
    }
    table.addRow(cells);
  }
  table.print(std::cout);
}

}  // namespace

int runBench(const BenchOptions& options) {
  const ModuleOutputCapture moduleOutput;
  const std::string path = resolveModulePath(options.module);
  const auto library = loadModule(path);
  const Descriptor descriptor = readDescriptor(*library);
  const auto pins = readDescriptions(*library);
  const ModuleShape shape = shapeOf(pins);
  if (shape == ModuleShape::Other) throw CommandError(descriptor.name + " has no A, B and C pins to measure");

  const bool perSample = shape == ModuleShape::AudioRate;
  std::vector<BenchRun> runs;
  for (const std::int32_t block : options.blocks) {
    BenchOptions at = options;
    at.block = block;
    if (perSample && runs.empty()) warmUpVoltage(*library, pins, at);
    const double copyPerSample = copyNanosecondsPerSample(at.secondsPerCase, block);
    const double copyPerBlock = copyPerSample * block;
    runs.push_back({block, copyPerSample, copyPerBlock,
                    perSample ? benchVoltage(*library, pins, at, copyPerSample)
                              : benchEvents(*library, pins, shape, at, copyPerBlock)});
  }

  if (options.json) {
    // One block: its run's fields at the top; several: a list of runs.
    Json json = jsonDocument();
    json["module"] = jsonText(descriptor.name);
    if (runs.size() == 1) {
      Json run = runJson(runs.front(), perSample);
      json["block"] = run["block"];
      json["unit"] = perSample ? "ns per sample" : "ns per event";
      for (auto& [key, value] : run.items()) json[key] = value;
    } else {
      json["unit"] = perSample ? "ns per sample" : "ns per event";
      Json all = Json::array();
      for (const BenchRun& run : runs) all.push_back(runJson(run, perSample));
      json["runs"] = std::move(all);
    }
    printJson(std::cout, json);
    return 0;
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i > 0) std::cout << "\n";
    printRun(descriptor, runs[i], perSample);
  }
  return 0;
}

int relayBench(const std::string& windowsHost, const BenchOptions& options) {
  Relay relay;
  relay.run.arguments = {"bench", relay.modulePath(options.module)};
  std::string blocks;
  for (const std::int32_t block : options.blocks) blocks += (blocks.empty() ? "" : ",") + std::to_string(block);
  relay.run.arguments.push_back("--block=" + blocks);
  relay.run.arguments.push_back("--time=" + formatDouble(options.secondsPerCase));
  if (options.json) relay.run.arguments.emplace_back("--json");
  return relay.start(windowsHost);
}

}  // namespace qym::cli
