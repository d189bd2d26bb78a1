// qymhost plot: pictures, drawn on this side with cairo (canvas.h). Of a
// module file, C over A as the module computes it (curve_plot.h); of a
// sound file, its waveform and spectrum (signal_plot.h). A Windows module
// file's values come from qymhost.exe's sweep through the relay. A build
// without cairo (the Windows one, a 32-bit Linux one without the i386
// library) has the command only to say that it draws no pictures.
#pragma once

#include "cli/command.h"

namespace qym::cli {

Command addPlot(CLI::App& app);

// Whether this build draws pictures.
bool picturesSupported();

}  // namespace qym::cli
