// What feeds an input of `qymhost render`: a constant, which reaches the
// module as a static pin, or a stream (a generator, a WAV file or raw float
// samples), which reaches it as a streaming pin.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qym::cli {

enum class SourceKind {
  Constant,   // "0.5"
  Generator,  // "sine:440", "square:110:0.5", "ramp:-1:1", "noise", "noise:0.5:7"
  WavFile,    // any other text: a sound file
  RawFile,    // "raw:FILE": 32-bit little-endian float samples
};

SourceKind classifySource(const std::string& text);

class SignalSource {
 public:
  virtual ~SignalSource() = default;
  bool streaming() const { return kind_ != SourceKind::Constant; }
  // A constant source's value.
  float constant() const { return constant_; }
  // The next `count` samples of a stream; past its end a file gives 0.
  // Returns how many of them are the stream's own (fewer at a file's end).
  virtual std::int64_t next(float* samples, std::int32_t count) = 0;
  // A stream whose length is known only at its end (raw samples from a pipe).
  virtual bool openEnded() const { return false; }
  // A file's own rate and length, when it has them.
  virtual std::optional<double> rate() const { return std::nullopt; }
  virtual std::optional<std::int64_t> frames() const { return std::nullopt; }
  const std::string& text() const { return text_; }

 protected:
  SignalSource(SourceKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  SourceKind kind_;
  std::string text_;
  float constant_ = 0.0F;
};

// Opens `text`; generators need the rate and the length (a ramp spans the
// whole render), files are opened here so that their rate can be asked
// before the others are made; `channel` (from 0) picks one channel of a
// sound file, and must be 0 for anything else. Throws CommandError for a
// text it cannot use.
std::unique_ptr<SignalSource> openFileSource(const std::string& text, int channel = 0);

// What a raw:FILE input is: a regular file of whole float samples (its
// size), or a pipe or device read to its end (no size). A folder, a missing
// file or one that ends in the middle of a sample is a CommandError.
struct RawInput {
  std::optional<std::uintmax_t> bytes;
};
RawInput checkRawInput(const std::string& path);
// The render's sample rate: `asked` (--rate) when given, else the input
// files' `fileRate`, else 44100 Hz. A file whose rate differs from --rate is
// refused (a usage error): nothing here resamples it.
double renderRate(std::optional<double> asked, std::optional<double> fileRate);

std::unique_ptr<SignalSource> makeSource(const std::string& text, double rate, std::int64_t frames);

}  // namespace qym::cli
