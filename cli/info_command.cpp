// qymhost info: the descriptor and the pin table, as a host reads them.
#include <iostream>
#include <sstream>

#include "cli/commands.h"
#include "cli/descriptor.h"
#include "cli/json_writer.h"
#include "cli/module_file.h"
#include "cli/module_loading.h"
#include "cli/module_shape.h"
#include "cli/pin_text.h"
#include "cli/text_table.h"
#include "cli/value_text.h"

namespace qym::cli {
namespace {

struct FlagName {
  std::uint32_t bit;
  const char* name;
};

constexpr FlagName kFlagNames[] = {
    {PinFlag::AutoRepeat, "AutoRepeat"}, {PinFlag::GuiSide, "GuiSide"}, {PinFlag::AlsoOnDsp, "AlsoOnDsp"}};

// The bits the module acts on by name; the host's own bits (PinFlag::Host2,
// Host100, Host20000 and any other) together as "host 0x...".
std::vector<std::string> flagNames(std::uint32_t flags) {
  std::vector<std::string> names;
  std::uint32_t named = 0;
  for (const FlagName& flag : kFlagNames) {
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

std::string hex(std::uint32_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

// Where the pin lives: the audio side, the editor side, or both.
const char* sideOf(const host::PinDescription& pin) {
  if ((pin.flags() & PinFlag::GuiSide) == 0) return "DSP";
  return (pin.flags() & PinFlag::AlsoOnDsp) != 0 ? "GUI+DSP" : "GUI";
}

void printText(const std::string& path, const Descriptor& descriptor,
               const std::vector<host::PinDescription>& pins, const ModuleFileInfo& file) {
  std::cout << descriptor.name << '\n';
  std::cout << "  file               " << path << " (" << toString(file.format) << ")\n";
  std::cout << "  identifier         " << descriptor.id << (descriptor.idIsName ? " (the name's text)" : " (a text of its own)")
            << '\n';
  std::cout << "  interface version  " << descriptor.interfaceVersion << '\n';
  std::cout << "  kind               " << toString(shapeOf(pins)) << '\n';
  std::cout << "\nAbout\n";
  std::istringstream about(descriptor.about);
  for (std::string line; std::getline(about, line);) std::cout << "  |" << (line.empty() ? "" : " ") << line << '\n';
  std::cout << "\nPins\n";
  TextTable table({"#", "DSP", "name", "direction", "type", "default", "list", "flags", "side"});
  table.alignRight(0);
  table.alignRight(1);
  for (const host::PinDescription& pin : pins) {
    const auto entries = host::listEntries(pin.listText);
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
    if (entries.empty()) continue;
    std::cout << "\nList of pin " << pin.number << " \"" << pin.name << "\"\n";
    for (std::size_t i = 0; i < entries.size(); ++i) std::cout << "  " << (i < 10 ? " " : "") << i << "  " << entries[i] << '\n';
  }
}

void writeJson(JsonWriter& json, const std::string& path, const Descriptor& descriptor,
               const std::vector<host::PinDescription>& pins, const ModuleFileInfo& file) {
  json.beginObject();
  json.key("file").value(path);
  json.key("format").value(toString(file.format));
  json.key("name").value(descriptor.name);
  json.key("id").value(descriptor.id);
  json.key("idIsName").value(descriptor.idIsName);
  json.key("interfaceVersion").value(descriptor.interfaceVersion);
  json.key("about").value(descriptor.about);
  json.key("kind").value(toString(shapeOf(pins)));
  json.key("pins").beginArray();
  for (const host::PinDescription& pin : pins) {
    json.beginObject();
    json.key("number").value(pin.number);
    json.key("dspIndex");
    if (pin.dspIndex >= 0) {
      json.value(pin.dspIndex);
    } else {
      json.null();
    }
    json.key("name").value(pin.name);
    json.key("direction").value(toString(pin.direction()));
    json.key("dataType").value(toString(pin.dataType()));
    json.key("dataTypeCode").value(pin.properties.dataType);
    json.key("default");
    if (pin.properties.defaultValue != nullptr) {
      json.value(pin.defaultValue);
    } else {
      json.null();
    }
    json.key("list").beginArray();
    for (const std::string& entry : host::listEntries(pin.listText)) json.value(entry);
    json.endArray();
    json.key("listText");
    if (pin.properties.listText != nullptr) {
      json.value(pin.listText);
    } else {
      json.null();
    }
    json.key("flags").value(pin.flags());
    json.key("flagNames").beginArray();
    for (const std::string& name : flagNames(pin.flags())) json.value(name);
    json.endArray();
    json.key("side").value(sideOf(pin));
    json.key("hasVariable").value(pin.properties.variable != nullptr);
    json.endObject();
  }
  json.endArray();
  json.endObject();
}

}  // namespace

int runInfo(const InfoOptions& options) {
  std::unique_ptr<JsonWriter> json;
  if (options.json) {
    json = std::make_unique<JsonWriter>(std::cout);
    if (options.modules.size() > 1) json->beginArray();
  }
  bool first = true;
  for (const std::string& argument : options.modules) {
    const std::string path = resolveModulePath(argument);
    const ModuleFileInfo file = inspectModuleFile(path);
    const auto library = loadModule(path);
    const Descriptor descriptor = readDescriptor(*library);
    const auto pins = readDescriptions(*library);
    if (json) {
      writeJson(*json, path, descriptor, pins, file);
    } else {
      if (!first) std::cout << '\n';
      printText(path, descriptor, pins, file);
    }
    first = false;
  }
  if (json && options.modules.size() > 1) json->endArray();
  return 0;
}

}  // namespace qym::cli
