// Sound files through libsndfile, where this build has it (Linux). The
// Windows build has none: there the Linux qymhost reads and writes the
// sound files and hands raw float samples across (wine_relay.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace qym::cli {

bool wavFilesSupported();

// Reads one channel of a sound file, block by block.
class WavReader {
 public:
  // `channel` counts from 0; a CommandError (status 2) when the file has
  // no such channel, else (status 1) when it cannot be read.
  explicit WavReader(const std::string& path, int channel = 0);
  ~WavReader();
  double rate() const;
  std::int64_t frames() const;
  int channels() const;
  // Up to `count` samples of the channel; fewer at the end of the file.
  std::int64_t read(float* samples, std::int64_t count);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

enum class SoundContainer { Wav, Flac };

// Writes a mono sound file: WAV with 16- or 24-bit PCM or 32-bit float
// samples, or FLAC with 16 or 24 bits. PCM and FLAC samples beyond full
// scale are clipped to it (not wrapped). Messages name `shownAs`.
class WavWriter {
 public:
  WavWriter(const std::string& path, const std::string& shownAs, double rate, SoundContainer container,
            int bits);  // throws CommandError
  // Writes into `stream` (a pipe, a terminal, a device: nothing that is read
  // back or seeked) as the samples come. A WAV file's header then carries
  // the unknown-length sizes that sox writes to a pipe and sox and ffmpeg
  // read to the stream's end, and is corrected when `stream` turns out to be
  // a regular file it can seek in. A FLAC stream is refused where libsndfile
  // cannot write one without seeking. The stream stays open.
  WavWriter(std::FILE* stream, const std::string& shownAs, double rate, SoundContainer container, int bits);
  ~WavWriter();
  void write(const float* samples, std::int64_t count);  // throws CommandError
  void close();                                          // throws CommandError

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qym::cli
