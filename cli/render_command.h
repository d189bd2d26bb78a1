// qymhost render MODULE -o FILE: the Voltage module offline, its inputs from
// constants, generators or sound files, its output into a sound file (WAV,
// FLAC) or raw samples.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/command.h"

namespace qym::cli {

struct RenderOptions {
  std::string module;
  std::optional<std::string> formula;  // given: a list entry or number, never empty
  std::string sourceA = "0", sourceB = "0";
  std::string output;
  std::optional<double> rate;  // default: a WAV input's rate, else 44100
  std::int32_t block = 256;
  std::optional<double> seconds;   // default: a WAV input's length, else 1
  std::string outputType;          // "wav", "flac", "raw"; empty: by the output's name
  std::optional<int> bits;         // 16, 24, 32; empty: the type's default
  int channelA = 0, channelB = 0;  // the channel of a sound file input, from 0
  bool progress = true;            // a progress bar on a terminal
  bool progressAnywhere = false;   // also when standard error is not one (for the relay's own terminal)
  std::string plot;                // also a picture of the output (.png, .svg); empty: none
};

Command addRender(CLI::App& app);
int runRender(const RenderOptions& options);
int relayRender(const std::string& windowsHost, const RenderOptions& options);
// A usage CommandError unless `rate` is a whole number of Hz that a sound
// file can carry.
void checkRate(double rate);

}  // namespace qym::cli
