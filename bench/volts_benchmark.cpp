// The Volts kernels under Google Benchmark (native builds): every case at
// every block size, each the fastest of five repetitions, then the summary
// with the ratios to the limits of the same run. The repetitions of all
// cases are interleaved in a random order unless the command line says
// otherwise, so that a busy spell of a shared machine slows one repetition
// of many cases rather than every repetition of a few.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/volts_cases.h"

namespace {

using qym::bench::Measurement;

// Passes everything to the console and keeps ns per sample of each run.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto count = static_cast<std::int32_t>(run.counters.at("count").value);
      measurements.push_back({run.run_name.function_name, count, run.GetAdjustedCPUTime() / count});
    }
  }
  std::vector<Measurement> measurements;
};

}  // namespace

int main(int argc, char** argv) {
  for (const qym::bench::BenchCase& benchCase : qym::bench::benchCases()) {
    for (const std::int32_t count : qym::bench::kBlockSizes) {
      benchmark::RegisterBenchmark(benchCase.name.c_str(),
                                   [&benchCase, count](benchmark::State& state) {
                                     for (auto _ : state) qym::bench::runBlock(benchCase, count);
                                     state.SetItemsProcessed(state.iterations() * count);
                                     state.counters["count"] = count;
                                   })
          ->Arg(count)
          ->Unit(benchmark::kNanosecond)
          ->MinTime(0.05)
          ->Repetitions(5);
    }
  }
  std::vector<char*> arguments(argv, argv + argc);
  char interleaving[] = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleaving);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  argc = count;
  argv = arguments.data();
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  qym::bench::printSummary(reporter.measurements, sizeof(void*) == 8 ? "x86-64" : "32-bit");
  return 0;
}
