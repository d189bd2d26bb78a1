// qymhost render: the Voltage module offline. Constant inputs reach it as
// static pins, so a render runs the specialised kernels and, when nothing
// streams, the constant output and the sleep that follows it; while the
// module sleeps the host leaves its output buffer as the module left it.
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

#include "cli/command_error.h"
#include "cli/commands.h"
#include "cli/descriptor.h"
#include "cli/host_session.h"
#include "cli/module_loading.h"
#include "cli/module_shape.h"
#include "cli/pin_lookup.h"
#include "cli/pin_text.h"
#include "cli/signal_source.h"
#include "cli/value_text.h"
#include "cli/wav_file.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace qym::cli {
namespace {

bool errorsGoToTerminal() {
#ifdef _WIN32
  return _isatty(2) != 0;
#else
  return isatty(2) != 0;
#endif
}

// The output file: written under a temporary name and renamed when it is
// complete, so that a failed render leaves nothing behind.
class OutputFile {
 public:
  OutputFile(const std::string& path, double rate, bool raw) : path_(path), partial_(path + ".partial"), raw_(raw) {
    if (raw_) {
      rawFile_.open(partial_, std::ios::binary | std::ios::trunc);
      if (!rawFile_) throw CommandError("cannot write " + partial_);
    } else {
      wav_ = std::make_unique<WavWriter>(partial_, rate);
    }
  }
  ~OutputFile() {
    if (done_) return;
    wav_.reset();
    rawFile_.close();
    std::error_code ignored;
    std::filesystem::remove(partial_, ignored);
  }
  void write(const float* samples, std::int32_t count) {
    if (raw_) {
      rawFile_.write(reinterpret_cast<const char*>(samples), static_cast<std::streamsize>(count * sizeof(float)));
      if (!rawFile_) throw CommandError("cannot write " + partial_);
    } else {
      wav_->write(samples, count);
    }
  }
  void finish() {
    if (raw_) {
      rawFile_.close();
      if (!rawFile_) throw CommandError("cannot write " + partial_);
    } else {
      wav_->close();
    }
    std::filesystem::rename(partial_, path_);
    done_ = true;
  }

 private:
  std::string path_, partial_;
  bool raw_;
  std::ofstream rawFile_;
  std::unique_ptr<WavWriter> wav_;
  bool done_ = false;
};

class ProgressBar {
 public:
  ProgressBar(bool shown, std::int64_t total) : shown_(shown), total_(total) {}
  ~ProgressBar() {
    if (shown_ && drawn_ >= 0) std::fprintf(stderr, "\r%60s\r", "");
  }
  void update(std::int64_t done) {
    if (!shown_ || total_ <= 0) return;
    const int percent = static_cast<int>(done * 100 / total_);
    if (percent == drawn_) return;
    drawn_ = percent;
    const int filled = percent * 40 / 100;
    std::fprintf(stderr, "\rrendering [%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(40 - filled), ' ').c_str(), percent);
    std::fflush(stderr);
  }

 private:
  bool shown_;
  std::int64_t total_;
  int drawn_ = -1;
};

}  // namespace

int runRender(const RenderOptions& options) {
  const std::string path = resolveModulePath(options.module);
  const auto library = loadModule(path);
  const Descriptor descriptor = readDescriptor(*library);
  const auto pins = readDescriptions(*library);
  const host::PinDescription* pinA = findPin(pins, "A", PinDirection::Input);
  const host::PinDescription* pinB = findPin(pins, "B", PinDirection::Input);
  const host::PinDescription* pinC = findPin(pins, "C", PinDirection::Output);
  if (shapeOf(pins) != ModuleShape::AudioRate || pinB == nullptr || pinB->dataType() != PinDataType::Voltage) {
    throw CommandError(descriptor.name + " has no Voltage pins A, B and C to render");
  }

  // Files first: they may set the rate and the length.
  std::unique_ptr<SignalSource> fileA = openFileSource(options.sourceA);
  std::unique_ptr<SignalSource> fileB = openFileSource(options.sourceB);
  std::optional<double> fileRate;
  std::optional<std::int64_t> fileFrames;
  for (const SignalSource* file : {fileA.get(), fileB.get()}) {
    if (file == nullptr) continue;
    if (!fileRate && file->rate()) fileRate = file->rate();
    if (file->frames()) fileFrames = std::max(fileFrames.value_or(0), *file->frames());
  }
  const double rate = options.rate.value_or(fileRate.value_or(44100.0));
  if (!(rate > 0.0)) throw CommandError("the sample rate must be above 0", 2);
  const std::int64_t frames = options.seconds ? static_cast<std::int64_t>(std::llround(*options.seconds * rate))
                                              : fileFrames.value_or(static_cast<std::int64_t>(std::llround(rate)));
  if (frames < 0) throw CommandError("the length must not be negative", 2);
  std::unique_ptr<SignalSource> sourceA = fileA ? std::move(fileA) : makeSource(options.sourceA, rate, frames);
  std::unique_ptr<SignalSource> sourceB = fileB ? std::move(fileB) : makeSource(options.sourceB, rate, frames);

  const std::int32_t block = options.block;
  HostSession session(*library, true, {.bufferSize = block});
  std::map<std::int32_t, std::uint32_t> settings;
  if (!options.formula.empty()) {
    const host::PinDescription* formula = findSetting(pins, "Formula");
    if (formula == nullptr) throw CommandError(descriptor.name + " has no Formula pin", 2);
    settings[formula->number] = parsePinValue(*formula, options.formula);
  }
  host::DspInstance& dsp = *session.dsp();
  // Static inputs hold their value in the whole buffer from the start.
  for (const auto& [pin, source] : {std::pair{pinA, sourceA.get()}, std::pair{pinB, sourceB.get()}}) {
    if (!source->streaming()) settings[pin->number] = std::bit_cast<std::uint32_t>(source->constant());
  }
  session.startUp(settings, static_cast<float>(rate), block);
  for (const auto& [pin, source] : {std::pair{pinA, sourceA.get()}, std::pair{pinB, sourceB.get()}}) {
    if (source->streaming()) {
      source->next(dsp.buffer(pin->dspIndex).data(), block);
      dsp.update(pin->dspIndex, static_cast<std::int32_t>(PinStatus::Streaming));
    }
  }

  OutputFile output(options.output, rate, options.rawOutput);
  ProgressBar progress(options.progress && errorsGoToTerminal() && frames > static_cast<std::int64_t>(rate), frames);
  std::int64_t done = 0, processCalls = 0, sleptAt = -1;
  bool firstBlock = true;
  while (done < frames) {
    const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(block, frames - done));
    for (const auto& [pin, source] : {std::pair{pinA, sourceA.get()}, std::pair{pinB, sourceB.get()}}) {
      // The first block of a stream was read before the updates.
      if (source->streaming() && !firstBlock) source->next(dsp.buffer(pin->dspIndex).data(), count);
    }
    firstBlock = false;
    if (sleptAt < 0) {
      const std::size_t sleepsBefore = dsp.transcript().count(DspHostOpcode::SleepRequest);
      dsp.run(count);
      ++processCalls;
      if (dsp.transcript().count(DspHostOpcode::SleepRequest) != sleepsBefore) sleptAt = done + count;
      dsp.transcript().clear();
    } else {
      dsp.setClock(dsp.clock() + count);
    }
    output.write(dsp.buffer(pinC->dspIndex).data(), count);
    done += count;
    progress.update(done);
  }
  output.finish();

  std::cout << "rendered " << frames << " samples (" << formatFixed(static_cast<double>(frames) / rate, 3) << " s at "
            << formatDouble(rate) << " Hz) of " << descriptor.name << " into " << options.output << '\n';
  std::cout << "  A: " << sourceA->text() << (sourceA->streaming() ? " (streaming)" : " (static)") << '\n';
  std::cout << "  B: " << sourceB->text() << (sourceB->streaming() ? " (streaming)" : " (static)") << '\n';
  std::cout << "  " << processCalls << " process calls of up to " << block << " samples";
  if (sleptAt >= 0) std::cout << "; the module slept from sample " << sleptAt << " on";
  std::cout << '\n';
  return 0;
}

}  // namespace qym::cli
