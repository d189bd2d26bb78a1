// The plot command of a build without cairo: hidden, and saying so.
#include <CLI/CLI.hpp>

#include "cli/command_error.h"
#include "cli/plot/plot_command.h"

namespace qym::cli {

bool picturesSupported() { return false; }

void checkPictureName(const std::string&) {
  throw CommandError("this qymhost draws no pictures (it was built without cairo)", kUsageError);
}

std::unique_ptr<SignalPlotSink> signalPlotSink(const std::string& picture, double, std::int64_t, const std::string&) {
  checkPictureName(picture);
  return nullptr;
}

Command addPlot(CLI::App& app) {
  CLI::App* command = app.add_subcommand("plot", "");
  command->group("");
  command->allow_extras();
  return {command, [](const CommonOptions&) -> int {
            throw CommandError(
                "this qymhost draws no pictures (it was built without cairo); "
                "\"calc --sweep\" prints the values to draw");
          }};
}

}  // namespace qym::cli
