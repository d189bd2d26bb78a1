// The build without libsndfile: sound files are refused with a pointer to
// what works instead.
#include "cli/command_error.h"
#include "cli/wav_file.h"

namespace qym::cli {
namespace {

[[noreturn]] void refuse(const std::string& path) {
  throw CommandError("cannot use " + path +
                     ": this qymhost has no WAV or FLAC support (libsndfile); use raw:FILE inputs and --raw output, "
                     "or the Linux qymhost, which reads and writes sound files for Windows module files too");
}

}  // namespace

bool wavFilesSupported() { return false; }

struct WavReader::State {};
WavReader::WavReader(const std::string& path, int) { refuse(path); }
WavReader::~WavReader() = default;
double WavReader::rate() const { return 0.0; }
std::int64_t WavReader::frames() const { return 0; }
int WavReader::channels() const { return 0; }
std::int64_t WavReader::read(float*, std::int64_t) { return 0; }

struct WavWriter::State {};
WavWriter::WavWriter(const std::string&, const std::string& shownAs, double, SoundContainer, int) { refuse(shownAs); }
WavWriter::WavWriter(std::FILE*, const std::string& shownAs, double, SoundContainer, int) { refuse(shownAs); }
WavWriter::~WavWriter() = default;
void WavWriter::write(const float*, std::int64_t) {}
void WavWriter::close() {}

}  // namespace qym::cli
