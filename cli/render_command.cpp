// qymhost render: the Voltage module offline. Constant inputs reach it as
// static pins, so a render runs the specialised kernels and, when nothing
// streams, the constant output and the sleep that follows it; while the
// module sleeps the host leaves its output buffer as the module left it.
#include "cli/render_command.h"

#include <CLI/CLI.hpp>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "cli/command_error.h"
#include "cli/descriptor.h"
#include "cli/host_session.h"
#include "cli/module_loading.h"
#include "cli/module_shape.h"
#include "cli/pin_lookup.h"
#include "cli/pin_text.h"
#include "cli/plot/plot_command.h"
#include "cli/relay_arguments.h"
#include "cli/signal_source.h"
#include "cli/sound_output.h"
#include "cli/standard_streams.h"
#include "cli/value_text.h"
#include "cli/wav_file.h"
#include "host/windows_text.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace qym::cli {
namespace {

bool errorsGoToTerminal() {
#ifdef _WIN32
  return _isatty(ourStandardErrorDescriptor()) != 0;
#else
  return isatty(ourStandardErrorDescriptor()) != 0;
#endif
}

// On our standard error, redrawn in place; its line is ended before
// anything else is written there.
class ProgressBar {
 public:
  ProgressBar(bool shown, std::int64_t total) : shown_(shown), total_(total) {}
  ~ProgressBar() { finish(); }
  void update(std::int64_t done) {
    if (!shown_ || total_ <= 0) return;
    const int percent = static_cast<int>(done * 100 / total_);
    if (percent == drawn_) return;
    drawn_ = percent;
    const int filled = percent * 40 / 100;
    std::cerr << "\rrendering [" << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(40 - filled), ' ') << "] "
              << (percent < 10    ? "  "
                  : percent < 100 ? " "
                                  : "")
              << percent << '%' << std::flush;
  }
  void finish() {
    if (shown_ && drawn_ >= 0) std::cerr << '\n' << std::flush;
    shown_ = false;
  }

 private:
  bool shown_;
  std::int64_t total_;
  int drawn_ = -1;
};

std::string decibels(double level) {
  if (level <= 0.0) return "-inf dBFS";
  const double db = 20.0 * std::log10(level);
  return (db > 0.0 ? "+" : "") + formatFixed(db, 2) + " dBFS";
}

// Peak, RMS and what lies beyond full scale, with a warning for the latter
// (a PCM or FLAC file holds such samples clipped, and players clip a float
// file's).
void reportLevels(std::ostream& report, const SignalLevels& levels, bool pcm) {
  report << "  peak " << formatFixed(levels.peak, 4) << " (" << decibels(levels.peak) << "), RMS "
         << formatFixed(levels.rms(), 4) << " (" << decibels(levels.rms()) << "), " << levels.overFullScale
         << " samples beyond full scale";
  if (levels.notANumber > 0) report << ", " << levels.notANumber << " not a number";
  report << '\n';
  report.flush();
  if (levels.notANumber > 0) {
    std::cerr << "qymhost: warning: " << levels.notANumber << " samples are not a number"
              << (pcm ? " and are written as 0" : "") << '\n';
  }
  if (levels.overFullScale > 0) {
    std::cerr << "qymhost: warning: " << levels.overFullScale << " samples are beyond full scale and clip (peak "
              << formatFixed(levels.peak, 4) << ", " << decibels(levels.peak) << ")\n";
  }
}

struct RenderLength {
  double rate;
  std::int64_t frames;  // open-ended: at least these
  bool openEnded;       // to the end of a pipe input
};

// The rate and the number of samples: --rate and --seconds, else those of
// the input files, else 44100 Hz and one second. Input files must agree
// with the rate used, as nothing here resamples them.
RenderLength renderLength(const RenderOptions& options, std::initializer_list<const SignalSource*> files) {
  if (options.rate) checkRate(*options.rate);
  if (options.seconds && !(std::isfinite(*options.seconds) && *options.seconds >= 0.0 && *options.seconds <= 1e7)) {
    throw CommandError("--seconds " + formatDouble(*options.seconds) + " is not a length from 0 to 10000000 seconds",
                       kUsageError);
  }
  if (options.seconds && *options.seconds == 0.0) {
    std::cerr << "qymhost: warning: --seconds 0 renders no samples; the output holds a header only\n";
  }
  std::optional<double> fileRate;
  std::optional<std::int64_t> fileFrames;
  bool openEnded = false;
  for (const SignalSource* file : files) {
    if (file == nullptr) continue;
    openEnded = openEnded || file->openEnded();
    if (file->rate()) {
      if (fileRate && *fileRate != *file->rate()) {
        throw CommandError("the input files have different sample rates (" + formatDouble(*fileRate) + " and " +
                               formatDouble(*file->rate()) + " Hz), and qymhost does not resample; convert one first",
                           kUsageError);
      }
      fileRate = file->rate();
    }
    if (file->frames()) fileFrames = std::max(fileFrames.value_or(0), *file->frames());
  }
  const double rate = renderRate(options.rate, fileRate);
  if (options.seconds) return {rate, static_cast<std::int64_t>(std::llround(*options.seconds * rate)), false};
  if (openEnded) return {rate, fileFrames.value_or(0), true};
  return {rate, fileFrames.value_or(static_cast<std::int64_t>(std::llround(rate))), false};
}

// -b is --bits, which a user may take for input B (--b): the message says so.
CLI::Validator bitsPerSample() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (text == "16" || text == "24" || text == "32") return {};
        return text + " is not 16, 24 or 32 bits per sample (-b is --bits; input B is --b)";
      },
      "BITS");
}

// The options as given, before they become RenderOptions.
struct RenderArguments {
  RenderOptions options;
  int channelA = 1, channelB = 1;  // from 1, as the user counts
  bool raw = false;
  bool noProgress = false;
};

}  // namespace

Command addRender(CLI::App& app) {
  auto given = std::make_shared<RenderArguments>();
  RenderOptions& options = given->options;
  CLI::App* command =
      app.add_subcommand("render", "Render the Voltage module offline into a sound file (WAV, FLAC) or raw samples");
  command->add_option("module", options.module, "Module file")->required();
  command->add_option("-f,--formula", options.formula, "Formula: list text or number");
  command
      ->add_option("--a", options.sourceA,
                   "Input A: a constant (static), sine:HZ[:AMPLITUDE[:OFFSET]], square:HZ[:AMPLITUDE], "
                   "ramp:FROM:TO, noise[:AMPLITUDE[:SEED]], a sound file or raw:FILE (streaming)")
      ->capture_default_str();
  command->add_option("--b", options.sourceB, "Input B, as --a")->capture_default_str();
  command->add_option("--a-channel", given->channelA, "The channel of a sound file that feeds A, from 1")
      ->check(CLI::Range(1, 1024));
  command->add_option("--b-channel", given->channelB, "The channel of a sound file that feeds B, from 1")
      ->check(CLI::Range(1, 1024));
  command->add_option("-o,--output", options.output, "File to write, or - for standard output")->required();
  command
      ->add_option("-t,--type", options.outputType,
                   "wav, flac or raw (default: by the output's name, .flac or .raw, else wav)")
      ->check(CLI::IsMember({"wav", "flac", "raw"}));
  command
      ->add_option("-b,--bits", options.bits,
                   "Bits per sample: 16, 24 or 32 (float; WAV and raw only); "
                   "default 32 for WAV, 24 for FLAC")
      ->check(bitsPerSample());
  command->add_option("--rate", options.rate, "Sample rate in Hz (default: a sound file input's, else 44100)");
  command->add_option("--block", options.block, "Samples per process call")
      ->capture_default_str()
      ->check(CLI::Range(1, 1 << 20));
  command->add_option("--seconds", options.seconds, "Length (default: a sound file input's, else 1)");
  command->add_flag("--raw", given->raw, "Write raw 32-bit float samples (as --type raw)");
  command->add_flag("--no-progress", given->noProgress, "No progress bar");
  if (picturesSupported()) {
    command->add_option("--plot", options.plot,
                        "Also draw the output's waveform and spectrogram: NAME.png or NAME.svg");
  }
  // Internal: the Linux qymhost shows qymhost.exe's bar on its terminal.
  command->add_flag("--progress-anywhere", options.progressAnywhere)->group("");
  return {command, [given](const CommonOptions& common) {
            RenderOptions render = given->options;
            render.progress = !given->noProgress;
            render.channelA = given->channelA - 1;
            render.channelB = given->channelB - 1;
            if (given->raw) {
              if (!render.outputType.empty() && render.outputType != "raw") {
                throw CommandError("--raw and --type " + render.outputType + " ask for different files", kUsageError);
              }
              render.outputType = "raw";
            }
            if (needsWindowsHost(resolveModulePath(render.module))) {
              return relayRender(windowsHostFor(common), render);
            }
            return runRender(render);
          }};
}

namespace {

// A rendered picture's title: what made the signal, named alike here and
// through the relay (so that the two draw the same picture).
std::string renderTitle(const RenderOptions& options) {
  std::string title = std::filesystem::path(options.module).stem().string();
  if (options.formula) title += ", " + *options.formula;
  return title + ": A " + options.sourceA + ", B " + options.sourceB;
}

}  // namespace

void checkRate(double rate) {
  if (!(std::isfinite(rate) && rate >= 1.0 && rate <= 10'000'000.0 && rate == std::floor(rate))) {
    throw CommandError("--rate " + formatDouble(rate) + " is not a whole number of Hz from 1 to 10000000", kUsageError);
  }
}

int runRender(const RenderOptions& options) {
  const std::string path = resolveModulePath(options.module);
  const ModuleOutputCapture moduleOutput;
  const auto library = loadModule(path);
  const Descriptor descriptor = readDescriptor(*library);
  const auto pins = readDescriptions(*library);
  const host::PinDescription* pinA = findPin(pins, "A", PinDirection::Input);
  const host::PinDescription* pinB = findPin(pins, "B", PinDirection::Input);
  const host::PinDescription* pinC = findPin(pins, "C", PinDirection::Output);
  if (shapeOf(pins) != ModuleShape::AudioRate || pinB == nullptr || pinB->dataType() != PinDataType::Voltage) {
    throw CommandError(descriptor.name + " has no Voltage pins A, B and C to render");
  }

  const OutputFormat format = chooseOutputFormat(options.output, options.outputType, options.bits);
  // Files first: they may set the rate and the length.
  std::unique_ptr<SignalSource> fileA = openFileSource(options.sourceA, options.channelA);
  std::unique_ptr<SignalSource> fileB = openFileSource(options.sourceB, options.channelB);
  const RenderLength length = renderLength(options, {fileA.get(), fileB.get()});
  const double rate = length.rate;
  const std::int64_t frames = length.frames;
  std::unique_ptr<SignalSource> sourceA = fileA ? std::move(fileA) : makeSource(options.sourceA, rate, frames);
  std::unique_ptr<SignalSource> sourceB = fileB ? std::move(fileB) : makeSource(options.sourceB, rate, frames);

  const std::int32_t block = options.block;
  HostSession session(*library, true, {.bufferSize = block});
  std::map<std::int32_t, std::uint32_t> settings;
  if (options.formula) {
    const host::PinDescription* formula = findSetting(pins, "Formula");
    if (formula == nullptr) throw CommandError(descriptor.name + " has no Formula pin", kUsageError);
    settings[formula->number] = parseListOption(*formula, *options.formula, "--formula");
  }
  host::DspInstance& dsp = *session.dsp();
  // Static inputs hold their value in the whole buffer from the start.
  for (const auto& [pin, source] : {std::pair{pinA, sourceA.get()}, std::pair{pinB, sourceB.get()}}) {
    if (!source->streaming()) settings[pin->number] = std::bit_cast<std::uint32_t>(source->constant());
  }
  session.startUp(settings, static_cast<float>(rate), block);
  // Samples of its own that each open-ended input gave in the block read last.
  std::int64_t openGot[2] = {0, 0};
  int index = 0;
  for (const auto& [pin, source] : {std::pair{pinA, sourceA.get()}, std::pair{pinB, sourceB.get()}}) {
    if (source->streaming()) {
      openGot[index] = source->next(dsp.buffer(pin->dspIndex).data(), block);
      dsp.update(pin->dspIndex, static_cast<std::int32_t>(PinStatus::Streaming));
    }
    ++index;
  }

  SoundOutput output(options.output, format, rate);
  const std::unique_ptr<SignalPlotSink> picture =
      options.plot.empty() ? nullptr : signalPlotSink(options.plot, rate, frames, renderTitle(options));
  ProgressBar progress(options.progress && !length.openEnded && (options.progressAnywhere || errorsGoToTerminal()) &&
                           frames > static_cast<std::int64_t>(rate),
                       frames);
  std::int64_t done = 0, processCalls = 0, sleptAt = -1;
  bool firstBlock = true;
  while (length.openEnded || done < frames) {
    auto count = static_cast<std::int32_t>(length.openEnded ? block : std::min<std::int64_t>(block, frames - done));
    index = 0;
    for (const auto& [pin, source] : {std::pair{pinA, sourceA.get()}, std::pair{pinB, sourceB.get()}}) {
      // The first block of a stream was read before the updates.
      if (source->streaming() && !firstBlock) openGot[index] = source->next(dsp.buffer(pin->dspIndex).data(), count);
      ++index;
    }
    firstBlock = false;
    if (length.openEnded) {
      // The render lasts as long as its longest input.
      std::int64_t own = std::max<std::int64_t>(frames - done, 0);
      if (sourceA->openEnded()) own = std::max(own, openGot[0]);
      if (sourceB->openEnded()) own = std::max(own, openGot[1]);
      if (own <= 0) break;
      count = static_cast<std::int32_t>(std::min<std::int64_t>(count, own));
    }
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
    if (picture) picture->add(dsp.buffer(pinC->dspIndex).data(), count);
    done += count;
    progress.update(done);
  }
  output.commit();
  progress.finish();
  if (picture) picture->write();

  // With the samples on standard output the report goes to the errors.
  std::ostream& report = output.toStandardOutput() ? std::cerr : std::cout;
  report << "rendered " << done << " samples (" << formatFixed(static_cast<double>(done) / rate, 3) << " s at "
         << formatDouble(rate) << " Hz) of " << descriptor.name << " into " << output.shownName() << '\n';
  report << "  A: " << sourceA->text() << (sourceA->streaming() ? " (streaming)" : " (static)") << '\n';
  report << "  B: " << sourceB->text() << (sourceB->streaming() ? " (streaming)" : " (static)") << '\n';
  report << "  " << processCalls << " process calls of up to " << block << " samples";
  if (sleptAt >= 0) report << "; the module slept from sample " << sleptAt << " on";
  report << '\n';
  reportLevels(report, output.levels(), format.type != OutputType::Raw && format.bits != 32);
  return 0;
}

int relayRender(const std::string& windowsHost, const RenderOptions& options) {
  // Everything that can be refused is refused before anything runs.
  const OutputFormat format = chooseOutputFormat(options.output, options.outputType, options.bits);
  if (options.rate) checkRate(*options.rate);
  Relay relay;
  RenderOptions child = options;
  // Sound file inputs become raw samples that qymhost.exe can read.
  std::optional<double> wavRate;
  std::optional<std::int64_t> wavFrames;
  int index = 0;
  for (auto [source, channel] :
       {std::pair{&child.sourceA, options.channelA}, std::pair{&child.sourceB, options.channelB}}) {
    ++index;
    const SourceKind kind = classifySource(*source);
    if (kind == SourceKind::RawFile) {
      if (channel != 0) (void)openFileSource(*source, channel);  // refuses it
      const std::string original = *source;
      if (checkRawInput(source->substr(4)).bytes) {
        *source = "raw:" + relay.windowsPath(source->substr(4));
        continue;
      }
      // A pipe or device: what it gives (up to --seconds) goes across as a
      // file, since Wine reads a file.
      std::optional<std::int64_t> cap;
      const bool anyWav = classifySource(options.sourceA) == SourceKind::WavFile ||
                          classifySource(options.sourceB) == SourceKind::WavFile;
      if (options.seconds && (options.rate || !anyWav)) {
        cap = std::llround(*options.seconds * options.rate.value_or(44100.0));
      }
      {
        auto in = openFileSource(*source);
        const std::string raw = relay.folder.newFile("input-" + std::to_string(index) + ".f32");
        std::FILE* out = host::openFile(raw, "wb");
        if (out == nullptr) throw CommandError("cannot write " + raw);
        std::vector<float> block(65536);
        std::int64_t copied = 0;
        for (;;) {
          const auto want = static_cast<std::int32_t>(
              cap ? std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), *cap - copied) : block.size());
          if (want <= 0) break;
          const std::int64_t got = in->next(block.data(), want);
          if (got <= 0) break;
          std::fwrite(block.data(), sizeof(float), static_cast<std::size_t>(got), out);
          copied += got;
        }
        if (std::fclose(out) != 0) throw CommandError("cannot write " + raw);
        *source = "raw:" + toWindowsPath(raw);
        relay.run.shown.emplace_back(*source, original);
      }
      continue;
    }
    if (kind != SourceKind::WavFile) {
      if (channel != 0) (void)openFileSource(*source, channel);
      continue;
    }
    if (source->empty()) (void)openFileSource(*source);  // refuses it
    WavReader reader(*source, channel);
    if (wavRate && *wavRate != reader.rate()) {
      throw CommandError("the input files have different sample rates (" + formatDouble(*wavRate) + " and " +
                             formatDouble(reader.rate()) + " Hz), and qymhost does not resample; convert one first",
                         kUsageError);
    }
    const std::string raw = relay.folder.newFile("input-" + std::to_string(index) + ".f32");
    std::ofstream out(raw, std::ios::binary);
    std::vector<float> block(65536);
    for (std::int64_t got; (got = reader.read(block.data(), static_cast<std::int64_t>(block.size()))) > 0;) {
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(got * sizeof(float)));
    }
    if (!out.flush()) throw CommandError("cannot write " + raw);
    wavRate = reader.rate();
    wavFrames = std::max(wavFrames.value_or(0), reader.frames());
    const std::string original = *source;
    *source = "raw:" + toWindowsPath(raw);
    relay.run.shown.emplace_back(*source, original);
  }
  const double rate = renderRate(options.rate, wavRate);

  auto& arguments = relay.run.arguments;
  arguments = {"render", relay.modulePath(options.module)};
  if (options.formula) {
    // Apart: "--formula=" with nothing after it would take the next word.
    arguments.emplace_back("--formula");
    arguments.push_back(*options.formula);
  }
  arguments.push_back("--a=" + child.sourceA);
  arguments.push_back("--b=" + child.sourceB);
  arguments.push_back("--rate=" + formatDouble(rate));
  arguments.push_back("--block=" + std::to_string(options.block));
  if (options.seconds) {
    arguments.push_back("--seconds=" + formatDouble(*options.seconds));
  } else if (wavFrames) {
    arguments.push_back("--seconds=" + formatDouble(static_cast<double>(*wavFrames) / rate));
  }
  if (!options.progress) {
    arguments.emplace_back("--no-progress");
  } else if (options.progressAnywhere || relayErrorsGoToTerminal()) {
    // Its standard error reaches ours through a pipe.
    arguments.emplace_back("--progress-anywhere");
  }
  arguments.emplace_back("--raw");

  // The output is checked first and written here, from the raw samples
  // that qymhost.exe leaves in our folder; its report is shown once the
  // output is in place.
  SoundOutput output(options.output, format, rate);
  if (!options.plot.empty()) checkPictureName(options.plot);
  if (output.toStandardOutput() && options.plot.empty()) {
    // Standard output gets the samples as qymhost.exe renders them: it
    // writes raw samples to its standard output, and its report to its
    // standard error, which comes through to ours.
    relay.run.arguments.emplace_back("--output");
    relay.run.arguments.emplace_back("-");
    std::string pending;
    std::vector<float> samples;
    relay.run.rawOutput = [&](std::string_view bytes) {
      pending.append(bytes);
      const std::size_t whole = pending.size() / sizeof(float);
      if (whole == 0) return;
      samples.resize(whole);
      std::memcpy(samples.data(), pending.data(), whole * sizeof(float));
      pending.erase(0, whole * sizeof(float));
      output.write(samples.data(), static_cast<std::int64_t>(whole));
    };
    const int status = relay.start(windowsHost);
    if (status != 0) return status;
    output.commit();
    if (output.levels().notANumber > 0 && format.type != OutputType::Raw && format.bits != 32) {
      std::cerr << "qymhost: warning: " << output.levels().notANumber
                << " samples are not a number and are written as 0\n";
    }
    return 0;
  }
  const std::string samples = relay.folder.newFile("output.f32");
  const std::string windowsSamples = toWindowsPath(samples);
  relay.run.shown.emplace_back(windowsSamples, output.shownName());
  relay.append("--output", windowsSamples);
  std::string report;
  relay.run.captured = &report;
  const int status = relay.start(windowsHost);
  if (status != 0) {
    std::cout << report << std::flush;
    return status;
  }
  std::ifstream in(samples, std::ios::binary);
  if (!in) throw CommandError("cannot read " + samples);
  std::error_code ignored;
  const auto frames = static_cast<std::int64_t>(std::filesystem::file_size(samples, ignored) / sizeof(float));
  const std::unique_ptr<SignalPlotSink> picture =
      options.plot.empty() ? nullptr : signalPlotSink(options.plot, rate, frames, renderTitle(options));
  std::vector<float> block(65536);
  for (;;) {
    in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size() * sizeof(float)));
    const std::int64_t got = in.gcount() / static_cast<std::streamsize>(sizeof(float));
    if (got <= 0) break;
    output.write(block.data(), got);
    if (picture) picture->add(block.data(), got);
  }
  output.commit();
  if (picture) picture->write();
  std::ostream& to = output.toStandardOutput() ? std::cerr : std::cout;
  to << report << std::flush;
  if (output.levels().notANumber > 0 && format.type != OutputType::Raw && format.bits != 32) {
    std::cerr << "qymhost: warning: " << output.levels().notANumber
              << " samples are not a number and are written as 0\n";
  }
  return 0;
}

}  // namespace qym::cli
