#include "cli/signal_source.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <vector>

#include "cli/command_error.h"
#include "cli/value_text.h"
#include "cli/wav_file.h"
#include "host/windows_text.h"

namespace qym::cli {
namespace {

std::vector<std::string> splitColons(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) return parts;
    start = colon + 1;
  }
}

double number(const std::string& text, const std::string& source) {
  const auto value = parseDouble(text);
  if (!value) throw CommandError("\"" + text + "\" in \"" + source + "\" is not a number", 2);
  return *value;
}

class Constant final : public SignalSource {
 public:
  Constant(const std::string& text, float value) : SignalSource(SourceKind::Constant, text) { constant_ = value; }
  void next(float* samples, std::int32_t count) override { std::fill(samples, samples + count, constant_); }
};

// A generator computes sample n from n in double precision, so that a
// render does not drift with its length.
class Generator final : public SignalSource {
 public:
  using Shape = double (*)(double phase);  // phase in cycles, any value
  Generator(const std::string& text, double rate, std::int64_t frames) : SignalSource(SourceKind::Generator, text) {
    const auto parts = splitColons(text);
    const std::string& name = parts[0];
    auto arg = [&](std::size_t i, double fallback) { return parts.size() > i ? number(parts[i], text) : fallback; };
    if (name == "sine" || name == "square") {
      if (parts.size() < 2) throw CommandError(text + ": give a frequency, as in " + name + ":440", 2);
      step_ = arg(1, 0.0) / rate;
      amplitude_ = arg(2, 1.0);
      offset_ = arg(3, 0.0);
      square_ = name == "square";
    } else if (name == "ramp") {
      if (parts.size() != 3) throw CommandError(text + ": give both ends, as in ramp:-1:1", 2);
      offset_ = arg(1, 0.0);
      ramp_ = true;
      const double to = arg(2, 0.0);
      step_ = frames > 1 ? (to - offset_) / static_cast<double>(frames - 1) : 0.0;
    } else if (name == "noise") {
      noise_ = true;
      amplitude_ = arg(1, 1.0);
      random_.seed(static_cast<std::uint32_t>(arg(2, 1.0)));
    } else {
      throw CommandError("unknown generator \"" + name + "\" (sine, square, ramp, noise)", 2);
    }
  }

  void next(float* samples, std::int32_t count) override {
    for (std::int32_t i = 0; i < count; ++i, ++n_) {
      const double n = static_cast<double>(n_);
      double v;
      if (ramp_) {
        v = offset_ + step_ * n;
      } else if (noise_) {
        v = amplitude_ * (2.0 * std::uniform_real_distribution<double>(0.0, 1.0)(random_) - 1.0);
      } else {
        const double phase = step_ * n - std::floor(step_ * n);
        v = offset_ + amplitude_ * (square_ ? (phase < 0.5 ? 1.0 : -1.0) : std::sin(2.0 * std::numbers::pi * phase));
      }
      samples[i] = static_cast<float>(v);
    }
  }

 private:
  double step_ = 0.0, amplitude_ = 1.0, offset_ = 0.0;
  bool square_ = false, ramp_ = false, noise_ = false;
  std::mt19937 random_;
  std::int64_t n_ = 0;
};

class WavSource final : public SignalSource {
 public:
  WavSource(const std::string& path, int channel) : SignalSource(SourceKind::WavFile, path), reader_(path, channel) {}
  void next(float* samples, std::int32_t count) override {
    const std::int64_t got = reader_.read(samples, count);
    std::fill(samples + std::max<std::int64_t>(got, 0), samples + count, 0.0F);
  }
  std::optional<double> rate() const override { return reader_.rate(); }
  std::optional<std::int64_t> frames() const override { return reader_.frames(); }

 private:
  WavReader reader_;
};

class RawSource final : public SignalSource {
 public:
  explicit RawSource(const std::string& text)
      : SignalSource(SourceKind::RawFile, text), in_(host::pathFromUtf8(text.substr(4)), std::ios::binary) {
    if (!in_) throw CommandError("cannot read " + text.substr(4));
    std::error_code ignored;
    frames_ = static_cast<std::int64_t>(std::filesystem::file_size(host::pathFromUtf8(text.substr(4)), ignored) /
                                        sizeof(float));
  }
  void next(float* samples, std::int32_t count) override {
    in_.read(reinterpret_cast<char*>(samples), static_cast<std::streamsize>(count * sizeof(float)));
    const auto got = static_cast<std::int32_t>(in_.gcount() / static_cast<std::streamsize>(sizeof(float)));
    std::fill(samples + got, samples + count, 0.0F);
    if (!in_) in_.clear(std::ios::eofbit);
  }
  std::optional<std::int64_t> frames() const override { return frames_; }

 private:
  std::ifstream in_;
  std::int64_t frames_ = 0;
};

}  // namespace

SourceKind classifySource(const std::string& text) {
  if (parseFloat(text)) return SourceKind::Constant;
  if (text.rfind("raw:", 0) == 0) return SourceKind::RawFile;
  const std::string head = text.substr(0, text.find(':'));
  if (head == "sine" || head == "square" || head == "ramp" || head == "noise") return SourceKind::Generator;
  return SourceKind::WavFile;
}

std::unique_ptr<SignalSource> openFileSource(const std::string& text, int channel) {
  const SourceKind kind = classifySource(text);
  if (channel != 0 && kind != SourceKind::WavFile) {
    throw CommandError("\"" + text + "\" has one channel only; a channel is picked from a sound file", 2);
  }
  switch (kind) {
    case SourceKind::WavFile: return std::make_unique<WavSource>(text, channel);
    case SourceKind::RawFile: return std::make_unique<RawSource>(text);
    default: return nullptr;
  }
}

std::unique_ptr<SignalSource> makeSource(const std::string& text, double rate, std::int64_t frames) {
  switch (classifySource(text)) {
    case SourceKind::Constant: return std::make_unique<Constant>(text, *parseFloat(text));
    case SourceKind::Generator: return std::make_unique<Generator>(text, rate, frames);
    default: return openFileSource(text);
  }
}

double renderRate(std::optional<double> asked, std::optional<double> fileRate) {
  if (asked && fileRate && *asked != *fileRate) {
    throw CommandError("the input file's sample rate is " + formatDouble(*fileRate) + " Hz, not the --rate " +
                           formatDouble(*asked) +
                           ", and qymhost does not resample; convert it first (or leave --rate out)",
                       2);
  }
  return asked.value_or(fileRate.value_or(44100.0));
}

}  // namespace qym::cli
