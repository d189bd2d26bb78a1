// qymhost bench MODULE: what a module costs the host, against a plain copy
// measured in the same run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/command.h"

namespace qym::cli {

struct BenchOptions {
  std::string module;
  std::int32_t block = 256;  // the block being measured
  // Every block size asked for, measured in turn (--block 1,2,3,7,16,64).
  std::vector<std::int32_t> blocks = {256};
  bool json = false;
  double secondsPerCase = 0.02;
};

Command addBench(CLI::App& app);
int runBench(const BenchOptions& options);
int relayBench(const std::string& windowsHost, const BenchOptions& options);

}  // namespace qym::cli
