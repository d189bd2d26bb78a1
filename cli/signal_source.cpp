#include "cli/signal_source.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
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
  if (!value) throw CommandError("\"" + text + "\" in \"" + source + "\" is not a number", kUsageError);
  if (!std::isfinite(*value)) throw CommandError("\"" + text + "\" in \"" + source + "\" is not finite", kUsageError);
  return *value;
}

// A noise seed: a whole number from 0 to 4294967295.
std::uint32_t seedNumber(const std::string& text, const std::string& source) {
  const bool digits = !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::stoull(text) > 0xFFFFFFFFULL) {
    throw CommandError("\"" + text + "\" in \"" + source + "\" is not a seed: a whole number from 0 to 4294967295",
                       kUsageError);
  }
  return static_cast<std::uint32_t>(std::stoull(text));
}

// The most fields a generator takes, name included.
void atMostFields(const std::vector<std::string>& parts, std::size_t most, const std::string& text, const char* form) {
  if (parts.size() > most) {
    throw CommandError(
        text + ": " + parts[0] + " takes " + form + ", not " + std::to_string(parts.size() - 1) + " values",
        kUsageError);
  }
}

class Constant final : public SignalSource {
 public:
  Constant(const std::string& text, float value) : SignalSource(SourceKind::Constant, text) { constant_ = value; }
  std::int64_t next(float* samples, std::int32_t count) override {
    std::fill(samples, samples + count, constant_);
    return count;
  }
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
      if (parts.size() < 2) throw CommandError(text + ": give a frequency, as in " + name + ":440", kUsageError);
      if (name == "sine") atMostFields(parts, 4, text, "HZ[:AMPLITUDE[:OFFSET]]");
      if (name == "square") atMostFields(parts, 3, text, "HZ[:AMPLITUDE]");
      step_ = arg(1, 0.0) / rate;
      amplitude_ = arg(2, 1.0);
      offset_ = arg(3, 0.0);
      square_ = name == "square";
    } else if (name == "ramp") {
      if (parts.size() != 3) throw CommandError(text + ": give both ends, as in ramp:-1:1", kUsageError);
      offset_ = arg(1, 0.0);
      ramp_ = true;
      const double to = arg(2, 0.0);
      step_ = frames > 1 ? (to - offset_) / static_cast<double>(frames - 1) : 0.0;
    } else if (name == "noise") {
      atMostFields(parts, 3, text, "[AMPLITUDE[:SEED]]");
      noise_ = true;
      amplitude_ = arg(1, 1.0);
      random_.seed(parts.size() > 2 ? seedNumber(parts[2], text) : 1U);
    } else {
      throw CommandError("unknown generator \"" + name + "\" (sine, square, ramp, noise)", kUsageError);
    }
  }

  std::int64_t next(float* samples, std::int32_t count) override {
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
    return count;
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
  std::int64_t next(float* samples, std::int32_t count) override {
    const std::int64_t got = std::max<std::int64_t>(reader_.read(samples, count), 0);
    std::fill(samples + got, samples + count, 0.0F);
    return got;
  }
  std::optional<double> rate() const override { return reader_.rate(); }
  std::optional<std::int64_t> frames() const override { return reader_.frames(); }

 private:
  WavReader reader_;
};

// Raw samples from a regular file (whose size gives the length) or from a
// pipe or device, read to its end.
class RawSource final : public SignalSource {
 public:
  explicit RawSource(const std::string& text) : SignalSource(SourceKind::RawFile, text) {
    const std::string path = text.substr(4);
    const RawInput input = checkRawInput(path);
    in_ = host::openFile(path, "rb");
    if (in_ == nullptr) throw CommandError("cannot read " + path + ": " + std::strerror(errno));
    if (input.bytes) frames_ = static_cast<std::int64_t>(*input.bytes / sizeof(float));
  }
  ~RawSource() override { std::fclose(in_); }
  std::int64_t next(float* samples, std::int32_t count) override {
    std::size_t got = 0;
    const auto wanted = static_cast<std::size_t>(count) * sizeof(float);
    auto* bytes = reinterpret_cast<char*>(samples);
    while (got < wanted && !ended_) {
      const std::size_t read = std::fread(bytes + got, 1, wanted - got, in_);
      got += read;
      if (read == 0) {
        if (std::ferror(in_)) throw CommandError("cannot read " + text_.substr(4) + ": " + std::strerror(errno));
        ended_ = true;
      }
    }
    if (ended_ && got % sizeof(float) != 0) {
      throw CommandError(text_.substr(4) + " ends in the middle of a sample: raw input is whole 4-byte floats");
    }
    const auto samplesGot = static_cast<std::int32_t>(got / sizeof(float));
    std::fill(samples + samplesGot, samples + count, 0.0F);
    return samplesGot;
  }
  std::optional<std::int64_t> frames() const override { return frames_; }
  bool openEnded() const override { return !frames_; }

 private:
  std::FILE* in_ = nullptr;
  std::optional<std::int64_t> frames_;
  bool ended_ = false;
};

}  // namespace

SourceKind classifySource(const std::string& text) {
  if (parseFloat(text)) return SourceKind::Constant;
  if (text.rfind("raw:", 0) == 0) return SourceKind::RawFile;
  const std::string head = text.substr(0, text.find(':'));
  if (head == "sine" || head == "square" || head == "ramp" || head == "noise") return SourceKind::Generator;
  return SourceKind::WavFile;
}

RawInput checkRawInput(const std::string& path) {
  if (path.empty()) throw CommandError("raw: names no file; give raw:FILE", kUsageError);
  std::error_code error;
  const auto status = std::filesystem::status(host::pathFromUtf8(path), error);
  if (!std::filesystem::exists(status)) throw CommandError("cannot read " + path + ": there is no such file");
  if (std::filesystem::is_directory(status)) throw CommandError("cannot read " + path + ": it is a folder");
  if (!std::filesystem::is_regular_file(status)) return {};
  const std::uintmax_t bytes = std::filesystem::file_size(host::pathFromUtf8(path), error);
  if (error) throw CommandError("cannot read " + path + ": " + error.message());
  if (bytes % sizeof(float) != 0) {
    throw CommandError(path + " holds " + std::to_string(bytes) +
                       " bytes, which are not whole 4-byte float samples (raw input is 32-bit float)");
  }
  return {bytes};
}

std::unique_ptr<SignalSource> openFileSource(const std::string& text, int channel) {
  const SourceKind kind = classifySource(text);
  if (channel != 0 && kind != SourceKind::WavFile) {
    throw CommandError("\"" + text + "\" has one channel only; a channel is picked from a sound file", kUsageError);
  }
  if (kind == SourceKind::WavFile && text.empty()) {
    throw CommandError("an input is empty: give a number, a generator such as sine:440, a sound file or raw:FILE",
                       kUsageError);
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
                       kUsageError);
  }
  return asked.value_or(fileRate.value_or(44100.0));
}

}  // namespace qym::cli
