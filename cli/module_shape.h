// A loaded module file as qymhost sees it: its descriptor, its pin
// descriptions and which of the three kinds of math module it is shaped like.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "frame/pin_properties.h"
#include "host/module_library.h"
#include "host/pin_description.h"

namespace qym::cli {

// An error that ends the command with a message and exit status 1 (2 for a
// usage error the argument parser could not see).
struct CommandError : std::runtime_error {
  explicit CommandError(const std::string& what, int status = 1) : std::runtime_error(what), exitStatus(status) {}
  int exitStatus;
};

struct Descriptor {
  std::int32_t answer = 0;  // of getModuleProperties(0, ...)
  std::string name, id, about;
  bool nameIsNull = true, idIsName = false, aboutIsNull = true;
  std::int32_t interfaceVersion = 0;
};

Descriptor readDescriptor(const host::ModuleLibrary& library);

// The descriptions as a host reads them (DSP opcode 6 on a fresh instance).
std::vector<host::PinDescription> readDescriptions(const host::ModuleLibrary& library);

// The module file named on the command line: an existing file as it is, or
// a bare name ("qym_math_f") looked up as our host does (QYM_MODULE_DIR, then
// beside qymhost). Throws CommandError when it cannot be loaded.
std::string resolveModulePath(const std::string& argument);
std::unique_ptr<host::ModuleLibrary> loadModule(const std::string& path);

enum class ModuleShape {
  EventRate,   // A, B, C as audio-side Float or Int pins (Math Float, Math Int)
  AudioRate,   // Voltage inputs and a Voltage output (Math Volts)
  EditorSide,  // A, B, C as editor-side pins (Math GuiFloat, Math GuiInt)
  Other,
};

const char* toString(ModuleShape shape);
ModuleShape shapeOf(const std::vector<host::PinDescription>& descriptions);

// The description named `name` with `direction`, or null.
const host::PinDescription* findPin(const std::vector<host::PinDescription>& descriptions, std::string_view name,
                                    PinDirection direction);
// The description a user means by `name` (an input or parameter before an
// output; case and blanks do not matter), or null.
const host::PinDescription* findSetting(const std::vector<host::PinDescription>& descriptions,
                                        std::string_view name);

// "A in", "C out", "Formula": the name, with the direction where the name
// is used twice.
std::string pinLabel(const std::vector<host::PinDescription>& descriptions, const host::PinDescription& pin);

const char* toString(PinDataType type);
const char* toString(PinDirection direction);
const char* toString(PinStatus status);

// A value of a pin of `type` held in 32 bits, as text: floats shortest,
// Bool false/true, Enum and Int as integers (Enum with its entry, if any).
std::string formatPinValue(const host::PinDescription& pin, std::uint32_t bits);

}  // namespace qym::cli
