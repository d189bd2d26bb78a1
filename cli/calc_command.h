// qymhost calc MODULE A=7 B=2 ...: one module run as a host runs it, the
// changes applied in order, and the values of A, B, C and Error after them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"

namespace qym::cli {

struct CalcOptions {
  std::string module;
  // Not given: the pin's default; given, never empty.
  std::optional<std::string> formula, calculate, rounding;
  std::vector<std::string> assignments;  // "A=7", in order
  // "A=0:1:0.1", "B=0,2": the assignments run once for every point of the
  // grid, with the swept values after them (sweep.h); the first varies
  // slowest.
  std::vector<std::string> sweeps;
  bool trace = false;
  bool json = false;
};

Command addCalc(CLI::App& app);
int runCalc(const CalcOptions& options);
int relayCalc(const std::string& windowsHost, const CalcOptions& options);

}  // namespace qym::cli
