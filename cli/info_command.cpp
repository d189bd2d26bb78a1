// qymhost info: the descriptor and the pin table, as a host reads them.
#include "cli/info_command.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdlib>

#include <iostream>
#include <memory>
#include <sstream>

#include "cli/command_error.h"
#include "cli/descriptor.h"
#include "cli/json_output.h"
#include "cli/module_file.h"
#include "cli/module_loading.h"
#include "cli/module_shape.h"
#include "cli/pin_text.h"
#include "cli/relay_arguments.h"
#include "cli/standard_streams.h"
#include "cli/text_table.h"
#include "cli/value_text.h"

namespace qym::cli {
namespace {

struct FlagName {
  std::uint32_t bit;
  const char* name;
};

// An entry here gives the bit a name and also takes it out of the "host 0x..." remainder.
constexpr FlagName kFlagNames[] = {
    {PinFlag::AutoRepeat, "AutoRepeat"}, {PinFlag::GuiSide, "GuiSide"}, {PinFlag::AlsoOnDsp, "AlsoOnDsp"}};

// The bits the module acts on by name; the host's own bits (PinFlag::Host2,
// Host100, Host20000 and any other) together as "host 0x...".
std::vector<std::string> flagNames(std::uint32_t flags) {
  std::vector<std::string> names;
  std::uint32_t named = 0;
  for (const FlagName& flag : kFlagNames) {
    // Gathers the bits of the whole table, set or not, so that what is left after masking has no
    // name here. Unnamed bits 0x2 and 0x100 together give the single text "host 0x102".
    named |= flag.bit;
    if ((flags & flag.bit) != 0) names.emplace_back(flag.name);
  }
  if ((flags & ~named) != 0) {
    std::ostringstream other;
    other << "host 0x" << std::hex << (flags & ~named);
    names.push_back(other.str());
  }
  return names;
}

// Lower-case digits without padding: 255 gives "0xff" and 0 gives "0x0".
std::string hex(std::uint32_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

// Where the pin lives: the audio side, the editor side, or both.
const char* sideOf(const host::PinDescription& pin) {
  if (!pin.onEditorSide()) return "DSP";
  return (pin.flags() & PinFlag::AlsoOnDsp) != 0 ? "GUI+DSP" : "GUI";
}

void printText(const std::string& path, const Descriptor& descriptor, const std::vector<host::PinDescription>& pins,
               const ModuleFileInfo& file) {
  std::cout << descriptor.name << '\n';
  std::cout << "  file               " << path << " (" << toString(file.format) << ")\n";
  std::cout << "  identifier         " << descriptor.id
            << (descriptor.idIsName ? " (the name's text)" : " (a text of its own)") << '\n';
  std::cout << "  interface version  " << descriptor.interfaceVersion << '\n';
  std::cout << "  kind               " << toString(shapeOf(pins)) << '\n';
  std::cout << "\nAbout\n";
  std::istringstream about(descriptor.about);
  // Each line of the text gets a bar in front, so that blank lines and indentation inside it stay
  // visible. An empty line prints the bar alone, with no trailing space.
  for (std::string line; std::getline(about, line);) std::cout << "  |" << (line.empty() ? "" : " ") << line << '\n';
  std::cout << "\nPins\n";
  TextTable table({"#", "DSP", "name", "direction", "type", "default", "list", "flags", "side"});
  table.alignRight(0);
  table.alignRight(1);
  for (const host::PinDescription& pin : pins) {
    const auto entries = host::listEntries(pin.listText);
    // A dash stands for a missing audio-side index, a null default or a list without entries. A
    // default that is present but empty leaves its cell blank instead, since the test is on the
    // module's pointer and not on the copied text.
    table.addRow({std::to_string(pin.number), pin.dspIndex >= 0 ? std::to_string(pin.dspIndex) : "-", pin.name,
                  toString(pin.direction()), toString(pin.dataType()),
                  pin.properties.defaultValue != nullptr ? pin.defaultValue : "-",
                  entries.empty() ? "-" : std::to_string(entries.size()) + " entries",
                  hex(pin.flags()) + (pin.flags() != 0 ? " " + joinTexts(flagNames(pin.flags()), " ") : ""),
                  sideOf(pin)});
  }
  table.print(std::cout, 2);
  for (const host::PinDescription& pin : pins) {
    const auto entries = host::listEntries(pin.listText);
    // Only pins with list entries get a section of their own below the table.
    if (entries.empty()) continue;
    std::cout << "\nList of pin " << pin.number << " \"" << pin.name << "\"\n";
    // Numbers below 10 get one more space, so that the entries line up for lists of up to 100.
    for (std::size_t i = 0; i < entries.size(); ++i)
      std::cout << "  " << (i < 10 ? " " : "") << i << "  " << entries[i] << '\n';
  }
}

// A default as the pin's type has it: a number where the text is one.
Json defaultJson(const host::PinDescription& pin) {
  // JSON null means that the module gave no default; an empty default comes out as an empty text.
  if (pin.properties.defaultValue == nullptr) return nullptr;
  const char* text = pin.defaultValue.c_str();
  // A number counts only if parsing stops exactly here: "12" becomes 12, while "12 dB" stops after
  // the 2 and stays a text.
  const char* const end = text + pin.defaultValue.size();
  char* parsed = nullptr;
  switch (pin.dataType()) {
    case PinDataType::Int:
    case PinDataType::Enum:
    case PinDataType::Bool: {
      const long long value = std::strtoll(text, &parsed, 10);
      // For an empty text the parser stops at once, which is also the end, so emptiness needs its
      // own test. A Bool default is written as a number too, 1 and not true.
      if (parsed == end && !pin.defaultValue.empty()) return value;
      break;
    }
    case PinDataType::Float:
    case PinDataType::Voltage: {
      const double value = std::strtod(text, &parsed);
      // strtod also accepts "inf" and "nan", which JSON has no number for; they stay texts.
      if (parsed == end && !pin.defaultValue.empty() && std::isfinite(value)) return value;
      break;
    }
    default: break;
  }
  // Reached by every default that is not wholly a number of its pin's type, and by pins of any
  // other type.
  return jsonText(pin.defaultValue);
}

// Builds one module's object with the same facts as the text output, plus some that a program can
// use, such as the raw type code and the unsplit list text.
Json moduleJson(const std::string& path, const Descriptor& descriptor, const std::vector<host::PinDescription>& pins,
                const ModuleFileInfo& file) {
  Json json;
  json["file"] = jsonText(path);
  json["format"] = toString(file.format);
  json["name"] = jsonText(descriptor.name);
  json["id"] = jsonText(descriptor.id);
  json["idIsName"] = descriptor.idIsName;
  json["interfaceVersion"] = descriptor.interfaceVersion;
  json["about"] = jsonText(descriptor.about);
  json["kind"] = toString(shapeOf(pins));
  Json list = Json::array();
  for (const host::PinDescription& pin : pins) {
    Json one;
    one["number"] = pin.number;
    // Null, not a negative number, marks a pin without an audio-side index.
    one["dspIndex"] = pin.dspIndex >= 0 ? Json(pin.dspIndex) : Json(nullptr);
    one["name"] = jsonText(pin.name);
    one["direction"] = toString(pin.direction());
    one["dataType"] = toString(pin.dataType());
    one["dataTypeCode"] = pin.properties.dataType;
    one["default"] = defaultJson(pin);
    Json entries = Json::array();
    for (const std::string& entry : host::listEntries(pin.listText)) entries.push_back(jsonText(entry));
    one["list"] = std::move(entries);
    // Null here means no list text at all, which the array above cannot show, as it may be empty
    // for an empty text too.
    one["listText"] = pin.properties.listText != nullptr ? jsonText(pin.listText) : Json(nullptr);
    one["flags"] = pin.flags();
    Json names = Json::array();
    for (const std::string& name : flagNames(pin.flags())) names.push_back(name);
    one["flagNames"] = std::move(names);
    one["side"] = sideOf(pin);
    // Only whether the pointer is set is reported; an address would mean nothing outside this
    // process.
    one["hasVariable"] = pin.properties.variable != nullptr;
    list.push_back(std::move(one));
  }
  json["pins"] = std::move(list);
  return json;
}

}  // namespace

Command addInfo(CLI::App& app) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App* command = app.add_subcommand("info", "Show a module's descriptor and pin table");
  command->add_option("modules", options->modules, "Module files")->required();
  command->add_flag("--json", options->json, "Print JSON instead of tables");
  return {command, [options](const CommonOptions& common) {
            // Files that are not there go with the others, to be reported in their place.
            std::vector<std::string> present;
            for (const std::string& module : options->modules) {
              try {
                present.push_back(resolveModulePath(module));
              } catch (const CommandError&) {
              }
            }
            if (anyNeedsWindowsHost(present)) return relayInfo(windowsHostFor(common), *options);
            return runInfo(*options);
          }};
}

int runInfo(const InfoOptions& options) {
  const ModuleOutputCapture moduleOutput;
  // One shape for one file and for several: a list of modules. A file that
  // cannot be shown has its error in its place, and the status is 1.
  Json modules = Json::array();
  bool first = true;
  int status = 0;
  for (const std::string& argument : options.modules) {
    try {
      const std::string path = resolveModulePath(argument);
      const ModuleFileInfo file = inspectModuleFile(path);
      const auto library = loadModule(path);
      const Descriptor descriptor = readDescriptor(*library);
      const auto pins = readDescriptions(*library);
      if (options.json) {
        modules.push_back(moduleJson(path, descriptor, pins, file));
      } else {
        if (!first) std::cout << '\n';
        printText(path, descriptor, pins, file);
      }
    } catch (const CommandError& error) {
      if (error.exitStatus != 1) throw;
      status = 1;
      std::cout.flush();
      std::cerr << "qymhost: " << error.what() << '\n' << std::flush;
      if (options.json) {
        Json failed;
        failed["file"] = jsonText(argument);
        failed["error"] = jsonText(error.what());
        modules.push_back(std::move(failed));
      }
    }
    first = false;
  }
  if (options.json) {
    Json document = jsonDocument();
    document["modules"] = std::move(modules);
    printJson(std::cout, document);
  }
  return status;
}

int relayInfo(const std::string& windowsHost, const InfoOptions& options) {
  Relay relay;
  relay.run.arguments = {"info"};
  if (options.json) relay.run.arguments.emplace_back("--json");
  // Each file as it is: qymhost.exe reports one it cannot show in its place.
  for (const std::string& module : options.modules) {
    std::string path = module;
    try {
      path = resolveModulePath(module);
    } catch (const CommandError&) {
    }
    relay.run.arguments.push_back(relay.windowsPath(path));
  }
  return relay.start(windowsHost);
}

}  // namespace qym::cli
