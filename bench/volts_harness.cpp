// The Volts kernels timed without Google Benchmark, so that the same cases
// run in the 32-bit Windows build (under Wine) as natively: each case at each
// block size is calibrated to about 2 ms a sample, and the fastest of nine
// samples counts. The samples are taken in nine rounds over every case, not
// nine in a row, so that a busy spell of a shared machine slows one sample
// of many cases rather than every sample of a few (the ratios compare
// cases measured at different times).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/volts_cases.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsFor(const qym::bench::BenchCase& benchCase, std::int32_t count, long blocks) {
  const Clock::time_point begin = Clock::now();
  for (long i = 0; i < blocks; ++i) qym::bench::runBlock(benchCase, count);
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

// Blocks of `count` samples that take about 2 ms.
long calibrated(const qym::bench::BenchCase& benchCase, std::int32_t count) {
  constexpr double kSampleSeconds = 0.002;
  long blocks = 1;
  while (secondsFor(benchCase, count, blocks) < kSampleSeconds) blocks *= 2;
  return blocks;
}

struct Point {
  const qym::bench::BenchCase* benchCase;
  std::int32_t count;
  long blocks;
  double best = 1e30;  // seconds
};

}  // namespace

int main(int argc, char** argv) {
  // Parts of case names to measure alone (the limits always run too).
  const std::vector<const char*> only(argv + 1, argv + argc);
  const auto chosen = [&](const std::string& name) {
    return only.empty() || std::any_of(only.begin(), only.end(),
                                       [&](const char* part) { return std::strstr(name.c_str(), part) != nullptr; });
  };
  std::vector<Point> points;
  for (const qym::bench::BenchCase& benchCase : qym::bench::benchCases()) {
    const bool limit = benchCase.name == "copy" || benchCase.name == "a+b loop";
    if (!limit && !chosen(benchCase.name)) continue;
    for (const std::int32_t count : qym::bench::kBlockSizes)
      points.push_back({&benchCase, count, calibrated(benchCase, count)});
  }
  for (int round = 0; round < 9; ++round) {
    for (Point& p : points) p.best = std::min(p.best, secondsFor(*p.benchCase, p.count, p.blocks));
  }
  std::vector<qym::bench::Measurement> measurements;
  for (const Point& p : points) {
    measurements.push_back({p.benchCase->name, p.count, p.best * 1e9 / (static_cast<double>(p.blocks) * p.count)});
  }
#if defined(_WIN32)
  const char* build = "32-bit Windows";
#else
  const char* build = sizeof(void*) == 8 ? "x86-64" : "32-bit Linux";
#endif
  qym::bench::printSummary(measurements, build);
  return 0;
}
