#include "cli/sound_output.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "cli/command_error.h"
#include "cli/standard_streams.h"
#include "host/windows_text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qym::cli {
namespace fs = std::filesystem;
namespace {

std::string lowerExtension(const std::string& path) {
  std::string extension = host::utf8FromPath(host::pathFromUtf8(path).extension());
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// A new file of our own in `folder`, named after `stem`; empty when none
// could be made.
std::string createUniqueFile(const fs::path& folder, const std::string& stem) {
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate =
        host::utf8FromPath(folder / host::pathFromUtf8(stem + std::to_string(entropy() % 1000000000U)));
#ifdef _WIN32
    const int fd =
        _wopen(host::widen(candidate).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      _close(fd);
      return candidate;
    }
#else
    const int fd = open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return candidate;
    }
#endif
    if (errno != EEXIST) return {};
  }
  return {};
}

// The path a chain of symbolic links ends at (which need not exist yet).
fs::path followLinks(fs::path path) {
  std::error_code error;
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(path, error)); ++hops) {
    const fs::path to = fs::read_symlink(path, error);
    if (error) break;
    path = to.is_absolute() ? to : path.parent_path() / to;
  }
  return path;
}

std::string systemError() { return std::strerror(errno); }

void removeFile(const std::string& file) {
  std::error_code ignored;
  fs::remove(host::pathFromUtf8(file), ignored);
}

}  // namespace

OutputFormat chooseOutputFormat(const std::string& path, const std::string& type, std::optional<int> bits) {
  OutputFormat format;
  const std::string extension = lowerExtension(path);
  if (type.empty()) {
    if (!extension.empty() && extension != ".wav" && extension != ".wave" && extension != ".flac" &&
        extension != ".raw" && extension != ".f32") {
      throw CommandError(path + ": qymhost writes WAV, FLAC or raw samples, not " + extension +
                             " files; name the file .wav, .flac or .raw, or give --type to write one of them",
                         kUsageError);
    }
    format.type = extension == ".flac"                         ? OutputType::Flac
                  : extension == ".raw" || extension == ".f32" ? OutputType::Raw
                                                               : OutputType::Wav;
  } else if (type == "wav") {
    format.type = OutputType::Wav;
  } else if (type == "flac") {
    format.type = OutputType::Flac;
  } else if (type == "raw") {
    format.type = OutputType::Raw;
  } else {
    throw CommandError("--type " + type + " is not one of wav, flac, raw", kUsageError);
  }
  const int fallback = format.type == OutputType::Flac ? 24 : 32;
  format.bits = bits.value_or(fallback);
  const bool known = format.type == OutputType::Wav    ? (format.bits == 16 || format.bits == 24 || format.bits == 32)
                     : format.type == OutputType::Flac ? (format.bits == 16 || format.bits == 24)
                                                       : format.bits == 32;
  if (!known) {
    const char* which = format.type == OutputType::Wav    ? "WAV holds 16, 24 or 32 (float) bits"
                        : format.type == OutputType::Flac ? "FLAC holds 16 or 24 bits"
                                                          : "raw output is 32-bit float";
    throw CommandError("--bits " + std::to_string(format.bits) + ": " + which, kUsageError);
  }
  return format;
}

std::string describe(OutputFormat format) {
  switch (format.type) {
    case OutputType::Raw: return "raw 32-bit float";
    case OutputType::Flac: return std::to_string(format.bits) + "-bit FLAC";
    case OutputType::Wav: break;
  }
  return format.bits == 32 ? "32-bit float WAV" : std::to_string(format.bits) + "-bit WAV";
}

void SignalLevels::add(const float* samples, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    const double value = samples[i];
    if (std::isnan(value)) {
      ++notANumber;
      continue;
    }
    const double magnitude = std::fabs(value);
    if (magnitude > 1.0) ++overFullScale;
    if (std::isinf(value)) {
      peak = magnitude;
      continue;
    }
    peak = std::max(peak, magnitude);
    sumOfSquares += value * value;
    ++finite;
  }
}

double SignalLevels::rms() const { return finite > 0 ? std::sqrt(sumOfSquares / static_cast<double>(finite)) : 0.0; }

SoundOutput::SoundOutput(const std::string& path, OutputFormat format, double rate)
    : path_(path), format_(format), rate_(rate) {
  std::error_code error;
  fs::path samplesFolder;
  std::string stem;
  if (path == "-") {
    if (ourStandardOutputIsTerminal()) {
      throw CommandError(
          "-o -: standard output is a terminal, which shows sound data as garbage; pipe it into "
          "a program or give a file name",
          kUsageError);
    }
    standardOutput_ = inPlace_ = true;
    destination_ = ourStandardOutput();
  } else {
    const fs::path target = followLinks(host::pathFromUtf8(path));
    target_ = host::utf8FromPath(target);
    const fs::file_status status = fs::status(target, error);
    if (fs::is_directory(status)) throw CommandError("cannot write " + path + ": it is a folder");
    if (fs::exists(status) && !fs::is_regular_file(status)) {
      // A device or a pipe: written where it is.
      inPlace_ = true;
      destination_ = host::openFile(target_, "wb");
      if (destination_ == nullptr) throw CommandError("cannot write " + path + ": " + systemError());
    } else if (fs::exists(status)) {
      // The replacement must not make writable what was not.
#ifdef _WIN32
      const int fd = _wopen(host::widen(target_).c_str(), _O_WRONLY | _O_BINARY);
      if (fd < 0) throw CommandError("cannot write " + path + ": " + systemError());
      _close(fd);
#else
      const int fd = open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) throw CommandError("cannot write " + path + ": " + systemError());
      close(fd);
#endif
    }
    if (!inPlace_) {
      samplesFolder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
      stem = "." + host::utf8FromPath(target.filename()) + ".qymhost-";
    }
  }
  if (inPlace_) {
    // A pipe, a device or standard output gets the samples as they come
    // (a reader that goes away ends qymhost quietly: stop_signals.h).
    try {
      if (format_.type != OutputType::Raw) {
        sound_ = std::make_unique<WavWriter>(
            destination_, shownName(), rate_,
            format_.type == OutputType::Flac ? SoundContainer::Flac : SoundContainer::Wav, format_.bits);
      }
    } catch (...) {
      if (destination_ != nullptr && !standardOutput_) std::fclose(destination_);
      destination_ = nullptr;
      throw;
    }
    return;
  }
  const std::string file = createUniqueFile(samplesFolder, stem);
  if (file.empty()) {
    throw CommandError("cannot write " + path + ": no new file can be made in " + host::utf8FromPath(samplesFolder) +
                       " to put in its place (" + systemError() + ")");
  }
  temporary_ = std::make_unique<RemovedWhenStopped>(file);
  try {
    openSamples(file);
  } catch (...) {
    removeFile(file);
    throw;
  }
}

void SoundOutput::openSamples(const std::string& file) {
  if (format_.type == OutputType::Raw) {
    raw_ = host::openFile(file, "wb");
    if (raw_ == nullptr) throw CommandError("cannot write " + shownName() + ": " + systemError());
    return;
  }
  sound_ = std::make_unique<WavWriter>(file, shownName(), rate_,
                                       format_.type == OutputType::Flac ? SoundContainer::Flac : SoundContainer::Wav,
                                       format_.bits);
}

void SoundOutput::closeSamples() {
  if (raw_ != nullptr) {
    std::FILE* file = raw_;
    raw_ = nullptr;
    if (std::fclose(file) != 0) throw CommandError("cannot write " + shownName() + ": " + systemError());
  }
  if (sound_) {
    sound_->close();
    sound_.reset();
  }
}

SoundOutput::~SoundOutput() {
  if (raw_ != nullptr) std::fclose(raw_);
  sound_.reset();
  if (destination_ != nullptr && !standardOutput_) std::fclose(destination_);
  if (temporary_ && !committed_) removeFile(temporary_->path());
}

std::string SoundOutput::shownName() const { return standardOutput_ ? "standard output" : path_; }

void SoundOutput::write(const float* samples, std::int64_t count) {
  levels_.add(samples, count);
  if (format_.type != OutputType::Raw && format_.bits != 32) {
    // PCM and FLAC have no code for "not a number": such samples are
    // written as silence (and counted, and warned about).
    bool anyNan = false;
    for (std::int64_t i = 0; i < count && !anyNan; ++i) anyNan = std::isnan(samples[i]);
    if (anyNan) {
      cleaned_.assign(samples, samples + count);
      for (float& sample : cleaned_) sample = std::isnan(sample) ? 0.0F : sample;
      samples = cleaned_.data();
    }
  }
  std::FILE* rawTo = raw_ != nullptr ? raw_ : (format_.type == OutputType::Raw ? destination_ : nullptr);
  if (rawTo != nullptr) {
    if (std::fwrite(samples, sizeof(float), static_cast<std::size_t>(count), rawTo) !=
            static_cast<std::size_t>(count) ||
        (inPlace_ && std::fflush(rawTo) != 0)) {
      throwWriteError(shownName(), errno);
    }
    return;
  }
  sound_->write(samples, count);
}

void SoundOutput::commit() {
  if (inPlace_) {
    if (sound_) {
      sound_->close();
      sound_.reset();
    }
    std::FILE* destination = destination_;
    destination_ = nullptr;
    const bool closed = standardOutput_ ? std::fflush(destination) == 0 : std::fclose(destination) == 0;
    if (!closed) throwWriteError(shownName(), errno);
    committed_ = true;
    return;
  }
  closeSamples();
  const std::string& file = temporary_->path();
#ifndef _WIN32
  // The new file keeps the permissions of the one it replaces, and a new
  // one gets those of any file this program creates.
  struct stat existing {};
  if (stat(target_.c_str(), &existing) == 0) {
    chmod(file.c_str(), existing.st_mode & 07777);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    chmod(file.c_str(), 0666 & ~mask);
  }
#endif
  std::error_code error;
  fs::rename(host::pathFromUtf8(file), host::pathFromUtf8(target_), error);
  if (error) throw CommandError("cannot write " + path_ + ": " + error.message());
  committed_ = true;
}

}  // namespace qym::cli
