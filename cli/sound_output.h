// Where `qymhost render` writes, written the way sox writes: a regular
// file or a new path is replaced at once when the render is complete (the
// samples go into a temporary file beside it, which any failure removes);
// a symbolic link is followed and its target written; anything else (a
// device such as /dev/null, a pipe, "-" for standard output) is opened and
// written in place as the samples come (wav_file.h says how a WAV header
// looks there); a file that cannot be written is an error before the render
// starts, and so is standard output on a terminal. Every message names the
// path as the user gave it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/stop_signals.h"
#include "cli/wav_file.h"

namespace qym::cli {

enum class OutputType { Wav, Flac, Raw };

struct OutputFormat {
  OutputType type = OutputType::Wav;
  int bits = 32;  // WAV 16, 24 or 32 (float); FLAC 16 or 24; raw 32 (float)
};

// The format that --type and --bits ask for; without --type the name
// decides (".flac" is FLAC, ".raw" and ".f32" raw, ".wav", ".wave" and a
// name without an extension WAV; any other extension is a usage error),
// and without --bits WAV is 32-bit float and FLAC 24-bit. A usage
// CommandError for a pair that does not exist.
OutputFormat chooseOutputFormat(const std::string& path, const std::string& type, std::optional<int> bits);
// "32-bit float WAV", "16-bit FLAC", "raw 32-bit float".
std::string describe(OutputFormat format);

// The level of what was written: peak and RMS of the finite samples, and
// how many were beyond full scale (magnitude above 1, infinities included)
// or not a number.
struct SignalLevels {
  double peak = 0.0;
  double sumOfSquares = 0.0;
  std::int64_t finite = 0, overFullScale = 0, notANumber = 0;
  void add(const float* samples, std::int64_t count);
  double rms() const;
};

class SoundOutput {
 public:
  // Checks that `path` can be written; throws CommandError when it cannot.
  SoundOutput(const std::string& path, OutputFormat format, double rate);
  ~SoundOutput();  // without commit: everything made for the output is removed
  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;

  void write(const float* samples, std::int64_t count);  // throws CommandError
  // Finishes the file and puts it in place; throws CommandError.
  void commit();

  const SignalLevels& levels() const { return levels_; }
  bool toStandardOutput() const { return standardOutput_; }
  // The path as the user gave it, or "standard output".
  std::string shownName() const;

 private:
  void openSamples(const std::string& file);
  void closeSamples();

  std::string path_;    // as given
  std::string target_;  // after following symbolic links
  OutputFormat format_;
  double rate_;
  bool standardOutput_ = false;
  bool inPlace_ = false;                           // written into an open file or device, not renamed over it
  std::FILE* destination_ = nullptr;               // the open target when written in place
  std::unique_ptr<RemovedWhenStopped> temporary_;  // where the samples go first
  std::FILE* raw_ = nullptr;
  std::unique_ptr<WavWriter> sound_;
  SignalLevels levels_;
  std::vector<float> cleaned_;  // a block with its NaNs made 0, for PCM and FLAC
  bool committed_ = false;
};

}  // namespace qym::cli
