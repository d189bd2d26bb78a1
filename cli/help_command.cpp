#include "cli/help_command.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <vector>

#include "cli/command_error.h"

namespace qym::cli {

std::string commandNames(const CLI::App& app) {
  std::vector<std::string> names;
  // Internal commands have no group.
  for (const CLI::App* command : app.get_subcommands({})) {
    if (!command->get_group().empty()) names.push_back(command->get_name());
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

Command addHelp(CLI::App& app) {
  auto topic = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand("help", "Show the commands, or one command's options");
  command->add_option("command", *topic, "The command to explain");
  return {command, [topic, &app](const CommonOptions&) {
            if (topic->empty()) {
              // app.help() would describe the command that was given: help.
              std::cout << app.get_formatter()->make_help(&app, "qymhost", CLI::AppFormatMode::Normal);
              return 0;
            }
            for (CLI::App* command : app.get_subcommands({})) {
              if (command->get_name() == *topic && !command->get_group().empty()) {
                std::cout << command->help("qymhost");
                return 0;
              }
            }
            throw CommandError("unknown command \"" + *topic + "\"; the commands are " + commandNames(app),
                               kUsageError);
          }};
}

}  // namespace qym::cli
