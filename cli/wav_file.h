// WAV files through libsndfile, where this build has it (Linux). The
// Windows build has none: there the Linux qymhost reads and writes the WAV
// files and hands raw float samples across (wine_relay.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qym::cli {

bool wavFilesSupported();

// Reads the first channel of a sound file, block by block.
class WavReader {
 public:
  explicit WavReader(const std::string& path);  // throws CommandError
  ~WavReader();
  double rate() const;
  std::int64_t frames() const;
  // Up to `count` samples of channel 0; fewer at the end of the file.
  std::int64_t read(float* samples, std::int64_t count);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Writes a mono 32-bit float WAV file.
class WavWriter {
 public:
  WavWriter(const std::string& path, double rate);  // throws CommandError
  ~WavWriter();
  void write(const float* samples, std::int64_t count);  // throws CommandError
  void close();                                          // throws CommandError

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qym::cli
