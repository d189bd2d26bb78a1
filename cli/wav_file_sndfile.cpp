/*
 * Reads one channel of a sound file and writes mono sound files through libsndfile. Reader and
 * writer each own one open handle in their State, and a null handle means there is nothing left to
 * close. The reader checks its channel when it opens the file, then picks that channel out of
 * interleaved blocks. The writer opens, takes blocks and is closed explicitly, since a failure to
 * finish the file is reported by close() and not by the destructor.
 */
#include <sndfile.h>

#include <vector>

#include "cli/command_error.h"
#include "cli/wav_file.h"

namespace qym::cli {

bool wavFilesSupported() { return true; }

struct WavReader::State {
  SNDFILE* file = nullptr;
  SF_INFO info{};
  int channel = 0;
  // Interleaved samples of the latest block, used only when the file has several channels; kept
  // between calls so that its memory is reused.
  std::vector<float> frames;
};

WavReader::WavReader(const std::string& path, int channel) : state_(std::make_unique<State>()) {
  state_->file = sf_open(path.c_str(), SFM_READ, &state_->info);
  if (state_->file == nullptr) throw CommandError("cannot read " + path + ": " + sf_strerror(nullptr));
  // The destructor does not run when a constructor throws, so the handle is closed by hand first.
  // The message counts channels from 1: `channel` 2 of a stereo file gives "no channel 3".
  if (channel < 0 || channel >= state_->info.channels) {
    sf_close(state_->file);
    state_->file = nullptr;
    throw CommandError(path + " has " + std::to_string(state_->info.channels) + " channel" +
                           (state_->info.channels == 1 ? "" : "s") + ", so there is no channel " +
                           std::to_string(channel + 1),
                       2);
  }
  state_->channel = channel;
}

WavReader::~WavReader() {
  if (state_->file != nullptr) sf_close(state_->file);
}

double WavReader::rate() const { return state_->info.samplerate; }
std::int64_t WavReader::frames() const { return state_->info.frames; }
int WavReader::channels() const { return state_->info.channels; }

std::int64_t WavReader::read(float* samples, std::int64_t count) {
  const int channels = state_->info.channels;
  // With one channel a frame is a single sample, so the block goes straight into the caller's
  // buffer.
  if (channels == 1) return sf_readf_float(state_->file, samples, count);
  state_->frames.resize(static_cast<std::size_t>(count * channels));
  const sf_count_t got = sf_readf_float(state_->file, state_->frames.data(), count);
  // Frame i starts at i * channels. For channel 1 of a stereo file, samples 0, 1 and 2 come from
  // places 1, 3 and 5.
  for (sf_count_t i = 0; i < got; ++i) {
    samples[i] = state_->frames[static_cast<std::size_t>(i * channels + state_->channel)];
  }
  return got;
}

struct WavWriter::State {
  SNDFILE* file = nullptr;
  std::string shownAs;
};

WavWriter::WavWriter(const std::string& path, const std::string& shownAs, double rate, SoundContainer container,
                     int bits)
    : state_(std::make_unique<State>()) {
  SF_INFO info{};
  // The header takes a whole rate, so it is rounded to the nearest: 44099.6 becomes 44100.
  info.samplerate = static_cast<int>(rate + 0.5);
  info.channels = 1;
  const int encoding = bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
  info.format = (container == SoundContainer::Flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | encoding;
  state_->shownAs = shownAs;
  state_->file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (state_->file == nullptr) throw CommandError("cannot write " + shownAs + ": " + sf_strerror(nullptr));
  // libsndfile wraps out-of-range floats into integers unless told otherwise.
  sf_command(state_->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

WavWriter::~WavWriter() {
  if (state_->file != nullptr) sf_close(state_->file);
}

void WavWriter::write(const float* samples, std::int64_t count) {
  if (sf_writef_float(state_->file, samples, count) != count) {
    throw CommandError("cannot write " + state_->shownAs + ": " + sf_strerror(state_->file));
  }
}

void WavWriter::close() {
  // The handle is forgotten before it is closed, so a second close() or the destructor does not
  // close it again, even after the throw.
  SNDFILE* file = state_->file;
  state_->file = nullptr;
  if (file != nullptr && sf_close(file) != 0) throw CommandError("cannot finish " + state_->shownAs);
}

}  // namespace qym::cli
