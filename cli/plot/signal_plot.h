// The picture of a signal: its waveform above (the lowest and highest
// sample of every pixel column) and its spectrogram below (Hann-windowed
// spectra over time, 120 dB of level below full scale in colour, as sox's
// spectrogram shows them), with time, amplitude, frequency and level
// scales. Samples are taken in blocks as they come (a render's output, a
// file as it is read), so that a long signal needs no more memory than the
// picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/plot/canvas.h"

namespace qym::cli::plot {

struct SignalPlotOptions {
  std::string input;   // a sound file
  std::string output;  // .png or .svg
  int channel = 0;     // from 0
  int width = 800, height = 500;
};

class SignalPicture {
 public:
  // `frames`: how many samples will come, at `rate` per second.
  SignalPicture(double rate, std::int64_t frames, int width, int height);
  void add(const float* samples, std::int64_t count);
  // The picture of what came, titled `title`.
  std::string draw(PictureFormat format, const std::string& title);

  // The plot areas, for a reader of the picture.
  Rect waveArea() const { return waveArea_; }
  Rect spectrumArea() const { return spectrumArea_; }

 private:
  void spectrumColumn(int column);

  double rate_;
  std::int64_t frames_;
  int width_, height_;
  Rect waveArea_, spectrumArea_;
  int columns_ = 0, rows_ = 0;
  std::int64_t seen_ = 0;
  std::vector<float> lowest_, highest_;
  std::vector<float> few_;  // every sample, while there are fewer than columns
  // The spectrogram: the last samples (a ring), and each column's levels
  // in dB below full scale, a value per picture row (top: highest).
  std::vector<float> recent_;
  std::vector<std::vector<float>> levels_;
  int nextColumn_ = 0;
};

// Reads the sound file and writes its picture; a one-line report.
int plotSoundFile(const SignalPlotOptions& options, PictureFormat format);

}  // namespace qym::cli::plot
