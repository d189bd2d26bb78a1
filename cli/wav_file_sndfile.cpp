#include <sndfile.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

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

namespace {

// The data size that sox writes to a pipe, where the real one is unknown;
// sox reads it (and ffmpeg any oversized one) as "up to the end".
constexpr std::uint32_t kUnknownDataBytes = 0x7FFFF000;

// An output that only goes forward: libsndfile may ask where it is, but
// never to go back.
struct ForwardSink {
  std::FILE* stream = nullptr;
  sf_count_t position = 0;
  bool failed = false;
  // A FLAC encoder ends by going back to fill in its header; libsndfile
  // does not pass on that the seek was refused, so what it writes after
  // one belongs elsewhere and is dropped (the header keeps "length
  // unknown", as a stream's does).
  bool seekRefused = false;
};

sf_count_t sinkLength(void* user) { return static_cast<ForwardSink*>(user)->position; }
sf_count_t sinkSeek(sf_count_t offset, int whence, void* user) {
  auto& sink = *static_cast<ForwardSink*>(user);
  const sf_count_t target = whence == SEEK_SET ? offset : sink.position + offset;
  if (target == sink.position) return sink.position;
  sink.seekRefused = true;
  return -1;
}
sf_count_t sinkRead(void*, sf_count_t, void*) { return 0; }
sf_count_t sinkWrite(const void* data, sf_count_t count, void* user) {
  auto& sink = *static_cast<ForwardSink*>(user);
  if (sink.seekRefused) return count;
  const std::size_t written = std::fwrite(data, 1, static_cast<std::size_t>(count), sink.stream);
  sink.position += static_cast<sf_count_t>(written);
  if (written != static_cast<std::size_t>(count)) sink.failed = true;
  return static_cast<sf_count_t>(written);
}
sf_count_t sinkTell(void* user) { return static_cast<ForwardSink*>(user)->position; }

// A mono WAV header: PCM, or IEEE float for 32 bits; `dataBytes` as given.
struct WavHeader {
  std::array<unsigned char, 46> bytes{};
  std::size_t size = 0;
  void put(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes[size++] = static_cast<unsigned char>(value >> (8 * i));
  }
  void tag(const char (&name)[5]) {
    for (int i = 0; i < 4; ++i) bytes[size++] = static_cast<unsigned char>(name[i]);
  }
};

WavHeader wavHeader(double rate, int bits, std::uint32_t dataBytes) {
  const bool isFloat = bits == 32;
  const std::uint32_t fmtBytes = isFloat ? 18 : 16;
  const auto sampleRate = static_cast<std::uint32_t>(rate + 0.5);
  const std::uint32_t blockAlign = static_cast<std::uint32_t>(bits) / 8;
  WavHeader header;
  header.tag("RIFF");
  header.put(4 + 8 + fmtBytes + 8 + dataBytes, 4);
  header.tag("WAVE");
  header.tag("fmt ");
  header.put(fmtBytes, 4);
  header.put(isFloat ? 3 : 1, 2);  // WAVE_FORMAT_IEEE_FLOAT, WAVE_FORMAT_PCM
  header.put(1, 2);                // one channel
  header.put(sampleRate, 4);
  header.put(sampleRate * blockAlign, 4);
  header.put(blockAlign, 2);
  header.put(static_cast<std::uint32_t>(bits), 2);
  if (isFloat) header.put(0, 2);  // no extension
  header.tag("data");
  header.put(dataBytes, 4);
  return header;
}

bool isSeekableFile(std::FILE* stream) {
#ifdef _WIN32
  (void)stream;
  return false;
#else
  struct stat status {};
  return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
#endif
}

}  // namespace

struct WavWriter::State {
  SNDFILE* file = nullptr;
  std::string shownAs;
  // Written as a stream: where to, and the WAV header written before the
  // samples (empty for FLAC, whose header libsndfile writes).
  std::unique_ptr<ForwardSink> sink;
  SF_VIRTUAL_IO io{};
  long headerStart = -1;  // where the header began, when the stream is a file
  double rate = 0.0;
  int bits = 0;
  std::size_t headerBytes = 0;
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

WavWriter::WavWriter(std::FILE* stream, const std::string& shownAs, double rate, SoundContainer container, int bits)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.shownAs = shownAs;
  state.rate = rate;
  state.bits = bits;
  state.sink = std::make_unique<ForwardSink>();
  state.sink->stream = stream;
  state.io = {&sinkLength, &sinkSeek, &sinkRead, &sinkWrite, &sinkTell};
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate + 0.5);
  info.channels = 1;
  const int encoding = bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
  if (container == SoundContainer::Wav) {
    // Our header, then libsndfile's samples without one: the same sample
    // bytes as a WAV file it writes.
    if (isSeekableFile(stream)) state.headerStart = std::ftell(stream);
    const WavHeader header = wavHeader(rate, bits, kUnknownDataBytes);
    state.headerBytes = header.size;
    if (std::fwrite(header.bytes.data(), 1, header.size, stream) != header.size || std::fflush(stream) != 0) {
      throwWriteError(shownAs, errno);
    }
    info.format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE | encoding;
  } else {
    info.format = SF_FORMAT_FLAC | encoding;
  }
  state.file = sf_open_virtual(&state.io, SFM_WRITE, &info, state.sink.get());
  if (state.file == nullptr) {
    throw CommandError("cannot write " + shownAs + ": " +
                       (container == SoundContainer::Flac ? std::string("FLAC cannot be written to a pipe here (") +
                                                                sf_strerror(nullptr) + "); write it to a file"
                                                          : std::string(sf_strerror(nullptr))));
  }
  sf_command(state.file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

WavWriter::~WavWriter() {
  if (state_->file != nullptr) sf_close(state_->file);
}

void WavWriter::write(const float* samples, std::int64_t count) {
  if (state_->sink) {
    // The block reaches the stream's reader now, not when a buffer fills.
    if (sf_writef_float(state_->file, samples, count) != count || state_->sink->failed ||
        std::fflush(state_->sink->stream) != 0) {
      throwWriteError(state_->shownAs, errno);
    }
    return;
  }
  if (sf_writef_float(state_->file, samples, count) != count) {
    throw CommandError("cannot write " + state_->shownAs + ": " + sf_strerror(state_->file));
  }
}

void WavWriter::close() {
  SNDFILE* file = state_->file;
  state_->file = nullptr;
  if (file != nullptr && sf_close(file) != 0) throw CommandError("cannot finish " + state_->shownAs);
  if (!state_->sink) return;
  if (state_->sink->failed) throwWriteError(state_->shownAs, errno);
  std::FILE* stream = state_->sink->stream;
  if (state_->headerStart >= 0 && state_->sink->position <= kUnknownDataBytes) {
    // A regular file after all (standard output sent to one): the real sizes.
    const auto dataBytes = static_cast<std::uint32_t>(state_->sink->position);
    const WavHeader header = wavHeader(state_->rate, state_->bits, dataBytes);
    const long end = std::ftell(stream);
    if (std::fseek(stream, state_->headerStart, SEEK_SET) == 0) {
      std::fwrite(header.bytes.data(), 1, header.size, stream);
      std::fseek(stream, end, SEEK_SET);
    }
  }
  if (std::fflush(stream) != 0) throwWriteError(state_->shownAs, errno);
}

}  // namespace qym::cli
