// The Volts kernel benchmarks, shared by the Google Benchmark program and the
// small harness that also runs in the Windows build: what is measured, on
// which data, and the summary that relates each kernel to the limits
// measured in the same run.
//
// Every case is a process function called on one MathVoltsModule whose A, B
// and C buffers hold 4096 samples, the way the host calls a kernel: one
// indirect call per block of `count` samples starting at offset 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/dsp_record.h"

namespace qym::bench {

// Short blocks too: hosts split blocks at events and some use odd sizes.
inline constexpr std::int32_t kBlockSizes[] = {1, 2, 3, 7, 16, 64, 256, 1024, 4096};
inline constexpr std::int32_t kSummaryBlockSize = 1024;

// The samples a case runs on. Normal: ordinary audio values. Subnormal: the
// tail of a decaying signal, where A is subnormal or just above the smallest
// normal throughout and B alternates between such values and ordinary ones,
// so that every kernel meets subnormal inputs and makes subnormal results
// (or underflows to zero) from normal ones; the static values are a tenth of
// the normal set's.
enum class DataSet { Normal, Subnormal };

struct BenchCase {
  std::string name;  // "copy", "a+b loop", "a/b->c BothStreaming", "a/b->c BothStreaming subnormal", ...
  ProcessFunction entry;
  DataSet data = DataSet::Normal;
};

// The name of a kernel's case on the subnormal set.
std::string subnormalCaseName(const std::string& kernelCase);

// The cases in the order they are to be measured: the two limits first.
const std::vector<BenchCase>& benchCases();

// Calls the case's entry for one block of `count` samples.
void runBlock(const BenchCase& benchCase, std::int32_t count);

struct Measurement {
  std::string name;
  std::int32_t count;
  double nsPerSample;
};

// The table of every case at every block size with its ratios to the copy
// and to the a+b loop, then the goals at 1024 samples. Returns how many
// goals were missed.
int printSummary(const std::vector<Measurement>& measurements, const char* buildName);

}  // namespace qym::bench
