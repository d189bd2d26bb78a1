#include "cli/plot/signal_plot.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <iostream>
#include <limits>

#include "cli/command_error.h"
#include "cli/plot/chart.h"
#include "cli/value_text.h"
#include "cli/wav_file.h"

namespace qym::cli::plot {
namespace {

constexpr int kWindow = 2048;
constexpr double kRange = 120.0;  // dB shown below full scale
constexpr double kPi = 3.14159265358979323846;
constexpr double kTickSize = 12, kLabelSize = 13, kTitleSize = 16;
constexpr Colour kInk{0.1, 0.1, 0.1, 1};
constexpr Colour kGrid{0.88, 0.88, 0.88, 1};

// Dark to light through purple, red and yellow, as sox's spectrogram
// colours run: `level` 0 is the bottom of the range, 1 full scale.
Colour heat(double level) {
  struct Stop {
    double at, red, green, blue;
  };
  static constexpr Stop stops[] = {{0.0, 0.0, 0.0, 0.0},     {0.18, 0.10, 0.0, 0.30}, {0.40, 0.50, 0.0, 0.50},
                                   {0.60, 0.85, 0.10, 0.15}, {0.80, 1.0, 0.60, 0.0},  {1.0, 1.0, 1.0, 0.85}};
  level = std::clamp(level, 0.0, 1.0);
  for (std::size_t i = 1; i < std::size(stops); ++i) {
    if (level <= stops[i].at) {
      const Stop& a = stops[i - 1];
      const Stop& b = stops[i];
      const double t = (level - a.at) / (b.at - a.at);
      return {a.red + (b.red - a.red) * t, a.green + (b.green - a.green) * t, a.blue + (b.blue - a.blue) * t, 1};
    }
  }
  return {1, 1, 0.85, 1};
}

std::uint32_t pixel(Colour colour) {
  auto channel = [](double value) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
  };
  return 0xFF000000U | channel(colour.red) << 16 | channel(colour.green) << 8 | channel(colour.blue);
}

void axisTicks(Canvas& canvas, const Rect& area, double from, double to, bool vertical, double scale, bool gridLines) {
  const std::vector<double> ticks = roundTicks(from, to, vertical ? 4 : 8);
  const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0;
  for (const double tick : ticks) {
    const double t = (tick - from) / (to - from);
    if (vertical) {
      const double y = std::round(area.bottom() - t * area.height) + 0.5;
      if (gridLines) canvas.line({area.x, y}, {area.right(), y}, kGrid, 1.0);
      canvas.line({area.x - 5, y}, {area.x, y}, kInk, 1.0);
      canvas.text({area.x - 8, y + canvas.capitalHeight(kTickSize) / 2}, tickText(tick / scale, step / scale),
                  kTickSize, kInk, Align::End);
    } else {
      const double x = std::round(area.x + t * area.width) + 0.5;
      if (gridLines) canvas.line({x, area.y}, {x, area.bottom()}, kGrid, 1.0);
      canvas.line({x, area.bottom()}, {x, area.bottom() + 5}, kInk, 1.0);
      canvas.text({x, area.bottom() + 8 + kTickSize}, tickText(tick / scale, step / scale), kTickSize, kInk,
                  Align::Middle);
    }
  }
}

// The discrete Fourier transform of a power-of-two number of values, in
// place.
void fourierTransform(std::vector<std::complex<double>>& values) {
  const std::size_t n = values.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(values[i], values[j]);
  }
  for (std::size_t length = 2; length <= n; length <<= 1) {
    const double angle = -2 * kPi / static_cast<double>(length);
    for (std::size_t start = 0; start < n; start += length) {
      for (std::size_t k = 0; k < length / 2; ++k) {
        // Each twiddle from its own angle, so that no error adds up.
        const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
        const std::complex<double> even = values[start + k];
        const std::complex<double> odd = values[start + k + length / 2] * w;
        values[start + k] = even + odd;
        values[start + k + length / 2] = even - odd;
      }
    }
  }
}

}  // namespace

SignalPicture::SignalPicture(double rate, std::int64_t frames, int width, int height)
    : rate_(rate), frames_(std::max<std::int64_t>(frames, 1)), width_(width), height_(height) {
  const double left = 70, right = 90, top = 16 + kTitleSize + 14, gap = 18 + kTickSize + 12 + kLabelSize,
               bottom = 8 + kTickSize + 10 + kLabelSize + 14;
  const double plotHeight = height - top - gap - bottom;
  const double waveHeight = std::round(plotHeight * 0.36);
  waveArea_ = {left, top, std::max(width - left - right, 10.0), std::max(waveHeight, 10.0)};
  spectrumArea_ = {left, top + waveHeight + gap, waveArea_.width, std::max(plotHeight - waveHeight, 10.0)};
  columns_ = static_cast<int>(waveArea_.width);
  rows_ = static_cast<int>(spectrumArea_.height);
  lowest_.assign(static_cast<std::size_t>(columns_), std::numeric_limits<float>::infinity());
  highest_.assign(static_cast<std::size_t>(columns_), -std::numeric_limits<float>::infinity());
  recent_.assign(kWindow, 0.0F);
  levels_.resize(static_cast<std::size_t>(columns_));
}

void SignalPicture::spectrumColumn(int column) {
  // recent_ is a ring whose oldest sample is at seen_ % kWindow; the
  // window is centred on the column's middle sample.
  std::vector<std::complex<double>> values(kWindow);
  for (int i = 0; i < kWindow; ++i) {
    const double window = 0.5 - 0.5 * std::cos(2 * kPi * i / kWindow);
    const float sample = recent_[static_cast<std::size_t>((seen_ + i) % kWindow)];
    values[static_cast<std::size_t>(i)] = std::isfinite(sample) ? window * sample : 0.0;
  }
  fourierTransform(values);
  // A full-scale sine gives a peak of kWindow / 4 under the Hann window.
  const double fullScale = kWindow / 4.0;
  std::vector<float>& levels = levels_[static_cast<std::size_t>(column)];
  levels.assign(static_cast<std::size_t>(rows_), static_cast<float>(-kRange));
  const int bins = kWindow / 2 + 1;
  for (int bin = 0; bin < bins; ++bin) {
    const double magnitude = std::abs(values[static_cast<std::size_t>(bin)]) / fullScale;
    const double db = magnitude > 0 ? 20 * std::log10(magnitude) : -kRange;
    // Row 0 is the top (the highest frequency); each row keeps the
    // loudest of its bins, so that no peak falls between rows.
    const int row = rows_ - 1 - std::min(rows_ - 1, static_cast<int>(static_cast<double>(bin) * rows_ / bins));
    float& level = levels[static_cast<std::size_t>(row)];
    level = std::max(level, static_cast<float>(db));
  }
}

void SignalPicture::add(const float* samples, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    const float sample = samples[i];
    if (frames_ <= columns_ && seen_ < frames_) few_.push_back(sample);
    if (seen_ < frames_) {
      const auto column = static_cast<std::size_t>(seen_ * columns_ / frames_);
      // NaN and infinities have no place on the scale.
      if (std::isfinite(sample)) {
        lowest_[column] = std::min(lowest_[column], sample);
        highest_[column] = std::max(highest_[column], sample);
      }
    }
    recent_[static_cast<std::size_t>(seen_ % kWindow)] = sample;
    ++seen_;
    // A column's window is centred on its middle sample.
    while (nextColumn_ < columns_) {
      const std::int64_t middle = (2 * static_cast<std::int64_t>(nextColumn_) + 1) * frames_ / (2 * columns_);
      if (seen_ < middle + kWindow / 2) break;
      spectrumColumn(nextColumn_++);
    }
  }
}

std::string SignalPicture::draw(PictureFormat format, const std::string& title) {
  // The columns whose windows reach past the end, with silence after it.
  std::vector<float> silence(kWindow / 2, 0.0F);
  while (nextColumn_ < columns_) add(silence.data(), static_cast<std::int64_t>(silence.size()));

  Canvas canvas(format, width_, height_);
  canvas.text({width_ / 2.0, 16 + kTitleSize}, title, kTitleSize, kInk, Align::Middle);
  const double seconds = static_cast<double>(frames_) / rate_;
  // Short signals in milliseconds.
  const bool milliseconds = seconds < 0.1;
  const double timeScale = milliseconds ? 0.001 : 1.0;

  // The waveform, on a scale that holds its peak.
  double peak = 0;
  for (int c = 0; c < columns_; ++c) {
    if (lowest_[static_cast<std::size_t>(c)] <= highest_[static_cast<std::size_t>(c)]) {
      peak = std::max({peak, std::abs(static_cast<double>(lowest_[static_cast<std::size_t>(c)])),
                       std::abs(static_cast<double>(highest_[static_cast<std::size_t>(c)]))});
    }
  }
  const double full = peak <= 1.0 ? 1.0 : std::ceil(peak);
  const Rect& wave = waveArea_;
  axisTicks(canvas, wave, 0, seconds, false, timeScale, true);
  axisTicks(canvas, wave, -full, full, true, 1.0, true);
  const double zero = std::round(wave.y + wave.height / 2) + 0.5;
  canvas.line({wave.x, zero}, {wave.right(), zero}, {0.62, 0.62, 0.62, 1}, 1.0);
  canvas.clip(wave);
  const Colour waveColour = curveColour(0);
  for (int c = 0; c < columns_ && few_.empty(); ++c) {
    const float low = lowest_[static_cast<std::size_t>(c)], high = highest_[static_cast<std::size_t>(c)];
    if (!(low <= high)) continue;
    const double x = wave.x + c + 0.5;
    const double yHigh = wave.y + (full - high) / (2 * full) * wave.height;
    const double yLow = wave.y + (full - low) / (2 * full) * wave.height;
    canvas.line({x, yHigh - 0.5}, {x, yLow + 0.5}, waveColour, 1.0);
  }
  if (!few_.empty()) {
    // Each sample where it lies in time, joined.
    std::vector<Point> points;
    for (std::size_t i = 0; i < few_.size(); ++i) {
      if (!std::isfinite(few_[i])) continue;
      points.push_back({wave.x + (static_cast<double>(i) + 0.5) / static_cast<double>(frames_) * wave.width,
                        wave.y + (full - few_[i]) / (2 * full) * wave.height});
    }
    canvas.polyline(points, waveColour, 1.5);
    for (const Point& p : points) canvas.dot(p, 2.5, waveColour);
  }
  canvas.unclip();
  canvas.stroke({wave.x + 0.5, wave.y + 0.5, wave.width - 1, wave.height - 1}, kInk, 1.0);
  canvas.text({14 + kLabelSize, wave.y + wave.height / 2}, "Amplitude", kLabelSize, kInk, Align::Middle, true);

  // The spectrogram.
  const Rect& spectrum = spectrumArea_;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_));
  for (int c = 0; c < columns_; ++c) {
    for (int r = 0; r < rows_; ++r) {
      const double db = levels_[static_cast<std::size_t>(c)][static_cast<std::size_t>(r)];
      pixels[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(c)] =
          pixel(heat((db + kRange) / kRange));
    }
  }
  canvas.image(spectrum, columns_, rows_, pixels);
  const double nyquist = rate_ / 2;
  const bool kilohertz = nyquist >= 2000;
  axisTicks(canvas, spectrum, 0, seconds, false, timeScale, false);
  axisTicks(canvas, spectrum, 0, nyquist, true, kilohertz ? 1000.0 : 1.0, false);
  canvas.stroke({spectrum.x + 0.5, spectrum.y + 0.5, spectrum.width - 1, spectrum.height - 1}, kInk, 1.0);
  canvas.text({14 + kLabelSize, spectrum.y + spectrum.height / 2}, kilohertz ? "Frequency (kHz)" : "Frequency (Hz)",
              kLabelSize, kInk, Align::Middle, true);
  canvas.text({spectrum.x + spectrum.width / 2, spectrum.bottom() + 8 + kTickSize + 10 + kLabelSize},
              milliseconds ? "Time (ms)" : "Time (s)", kLabelSize, kInk, Align::Middle);

  // The level scale beside it.
  const Rect bar{spectrum.right() + 14, spectrum.y, 14, spectrum.height};
  std::vector<std::uint32_t> scale(static_cast<std::size_t>(rows_));
  for (int r = 0; r < rows_; ++r) scale[static_cast<std::size_t>(r)] = pixel(heat(1.0 - (r + 0.5) / rows_));
  canvas.image(bar, 1, rows_, scale);
  canvas.stroke({bar.x + 0.5, bar.y + 0.5, bar.width - 1, bar.height - 1}, kInk, 1.0);
  for (double db = 0; db >= -kRange; db -= 20) {
    const double y = std::round(bar.y + (-db / kRange) * bar.height) + 0.5;
    canvas.line({bar.right(), y}, {bar.right() + 4, y}, kInk, 1.0);
    canvas.text({bar.right() + 6, y + canvas.capitalHeight(kTickSize) / 2}, tickText(db, 20), kTickSize, kInk,
                Align::Start);
  }
  canvas.text({bar.x + bar.width / 2, bar.y - 12}, "dBFS", kTickSize, kInk, Align::Middle);
  return canvas.finish();
}

int plotSoundFile(const SignalPlotOptions& options, PictureFormat format) {
  if (!wavFilesSupported()) {
    throw CommandError(options.input + " is not a module file, and this qymhost reads no sound files");
  }
  WavReader reader(options.input, options.channel);
  SignalPicture picture(reader.rate(), reader.frames(), options.width, options.height);
  std::vector<float> block(65536);
  for (std::int64_t got; (got = reader.read(block.data(), static_cast<std::int64_t>(block.size()))) > 0;) {
    picture.add(block.data(), got);
  }
  const std::string name = std::filesystem::path(options.input).filename().string();
  std::string title = name + " (" + formatDouble(reader.rate()) + " Hz";
  if (reader.channels() > 1) title += ", channel " + std::to_string(options.channel + 1);
  title += ")";
  writePicture(options.output, picture.draw(format, title));
  std::cout << "drew " << reader.frames() << " samples ("
            << formatFixed(static_cast<double>(reader.frames()) / reader.rate(), 3) << " s) of " << options.input
            << " into " << options.output << '\n';
  return 0;
}

}  // namespace qym::cli::plot
