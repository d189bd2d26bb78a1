// qymhost plot: pictures, drawn on this side with cairo (canvas.h). Of a
// module file, C over A as the module computes it (curve_plot.h); of a
// sound file, its waveform and spectrum (signal_plot.h). A Windows module
// file's values come from qymhost.exe's sweep through the relay. A build
// without cairo (the Windows one, a 32-bit Linux one without the i386
// library) has the command only to say that it draws no pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/command.h"

namespace qym::cli {

Command addPlot(CLI::App& app);

// Whether this build draws pictures.
bool picturesSupported();

// A rendered signal's picture (render --plot), fed as the samples are
// written; made before the render starts, so that a name it cannot take
// stops the render first.
class SignalPlotSink {
 public:
  virtual ~SignalPlotSink() = default;
  virtual void add(const float* samples, std::int64_t count) = 0;
  // Draws and writes the picture.
  virtual void write() = 0;
};
// A usage CommandError for a name that is not .png or .svg, or where this
// build draws no pictures.
void checkPictureName(const std::string& picture);
std::unique_ptr<SignalPlotSink> signalPlotSink(const std::string& picture, double rate, std::int64_t frames,
                                               const std::string& title);

}  // namespace qym::cli
