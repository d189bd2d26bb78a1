#include "cli/module_shape.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <filesystem>

#include "cli/value_text.h"
#include "frame/module_properties.h"
#include "host/dsp_instance.h"

namespace qym::cli {
namespace {

std::string squeeze(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

}  // namespace

Descriptor readDescriptor(const host::ModuleLibrary& library) {
  ModuleProperties properties{};
  Descriptor descriptor;
  descriptor.answer = library.getModuleProperties()(0, &properties);
  descriptor.nameIsNull = properties.name == nullptr;
  descriptor.aboutIsNull = properties.about == nullptr;
  if (properties.name != nullptr) descriptor.name = properties.name;
  if (properties.id != nullptr) descriptor.id = properties.id;
  if (properties.about != nullptr) descriptor.about = properties.about;
  descriptor.idIsName = properties.id != nullptr && properties.id == properties.name;
  descriptor.interfaceVersion = properties.interfaceVersion;
  return descriptor;
}

std::vector<host::PinDescription> readDescriptions(const host::ModuleLibrary& library) {
  host::DspInstance describer(library);
  return describer.readDescriptions();
}

std::string resolveModulePath(const std::string& argument) {
  std::error_code ignored;
  if (std::filesystem::is_regular_file(argument, ignored)) return argument;
  const bool bareName = argument.find_first_of("/\\.") == std::string::npos;
  if (bareName) {
    const std::string found = host::modulePath(argument);
    if (std::filesystem::is_regular_file(found, ignored)) return found;
    throw CommandError("no module file " + argument + " (looked for " + found + ")");
  }
  throw CommandError("no module file " + argument);
}

std::unique_ptr<host::ModuleLibrary> loadModule(const std::string& path) {
  std::string error;
  auto library = host::ModuleLibrary::load(path, &error);
  if (!library) throw CommandError(error);
  return library;
}

const char* toString(ModuleShape shape) {
  switch (shape) {
    case ModuleShape::EventRate: return "event-rate";
    case ModuleShape::AudioRate: return "audio-rate";
    case ModuleShape::EditorSide: return "editor-side";
    case ModuleShape::Other: break;
  }
  return "other";
}

ModuleShape shapeOf(const std::vector<host::PinDescription>& descriptions) {
  const host::PinDescription* a = findPin(descriptions, "A", PinDirection::Input);
  const host::PinDescription* c = findPin(descriptions, "C", PinDirection::Output);
  if (a == nullptr || c == nullptr) return ModuleShape::Other;
  if (a->dataType() == PinDataType::Voltage && c->dataType() == PinDataType::Voltage) return ModuleShape::AudioRate;
  const bool valueType = a->dataType() == PinDataType::Float || a->dataType() == PinDataType::Int;
  if (!valueType) return ModuleShape::Other;
  return livesOnDsp(a->flags()) ? ModuleShape::EventRate : ModuleShape::EditorSide;
}

const host::PinDescription* findPin(const std::vector<host::PinDescription>& descriptions, std::string_view name,
                                    PinDirection direction) {
  for (const host::PinDescription& d : descriptions) {
    if (d.name == name && d.direction() == direction) return &d;
  }
  return nullptr;
}

const host::PinDescription* findSetting(const std::vector<host::PinDescription>& descriptions,
                                        std::string_view name) {
  const std::string wanted = squeeze(name);
  for (const PinDirection direction : {PinDirection::Input, PinDirection::Parameter, PinDirection::Output}) {
    for (const host::PinDescription& d : descriptions) {
      if (squeeze(d.name) == wanted && d.direction() == direction) return &d;
    }
  }
  return nullptr;
}

std::string pinLabel(const std::vector<host::PinDescription>& descriptions, const host::PinDescription& pin) {
  const auto sameName = std::count_if(descriptions.begin(), descriptions.end(),
                                      [&](const host::PinDescription& d) { return d.name == pin.name; });
  if (sameName < 2) return pin.name;
  switch (pin.direction()) {
    case PinDirection::Input: return pin.name + " in";
    case PinDirection::Output: return pin.name + " out";
    default: return pin.name + " (parameter)";
  }
}

const char* toString(PinDataType type) {
  switch (type) {
    case PinDataType::Enum: return "Enum";
    case PinDataType::Bool: return "Bool";
    case PinDataType::Voltage: return "Voltage";
    case PinDataType::Float: return "Float";
    case PinDataType::Int: return "Int";
  }
  return "host-defined";
}

const char* toString(PinDirection direction) {
  switch (direction) {
    case PinDirection::Input: return "Input";
    case PinDirection::Output: return "Output";
    case PinDirection::Parameter: return "Parameter";
  }
  return "unknown";
}

const char* toString(PinStatus status) {
  switch (status) {
    case PinStatus::Static: return "Static";
    case PinStatus::ChangedOnce: return "ChangedOnce";
    case PinStatus::Streaming: return "Streaming";
  }
  return "unknown";
}

std::string formatPinValue(const host::PinDescription& pin, std::uint32_t bits) {
  switch (pin.dataType()) {
    case PinDataType::Float:
    case PinDataType::Voltage:
      return formatFloat(std::bit_cast<float>(bits));
    case PinDataType::Bool:
      return bits != 0 ? "true" : "false";
    case PinDataType::Enum: {
      const auto number = static_cast<std::int32_t>(bits);
      const std::vector<std::string> entries = host::listEntries(pin.listText);
      if (number >= 0 && static_cast<std::size_t>(number) < entries.size()) {
        return std::to_string(number) + " (" + entries[static_cast<std::size_t>(number)] + ")";
      }
      return std::to_string(number);
    }
    default:
      return std::to_string(static_cast<std::int32_t>(bits));
  }
}

}  // namespace qym::cli
