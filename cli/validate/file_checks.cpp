// Checks of the file and the descriptor.
#include "cli/validate/checks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <sstream>

#include "cli/module_file.h"
#include "cli/validate/harness.h"
#include "frame/dsp_record.h"
#include "frame/gui_record.h"
#include "frame/module_properties.h"
#include "host/host_callback.h"

namespace qym::cli::checks {

void checkExportsPresent(CheckContext& context) {
  const ModuleFileInfo& file = context.file();
  if (!file.error.empty()) {
    context.fail(file.error);
    return;
  }
  const bool pe = file.format == ModuleFormat::Pe32 || file.format == ModuleFormat::Pe64;
  const std::pair<const char*, std::uint32_t> wanted[] = {{"getModuleProperties", 1}, {"makeModule", 2}};
  for (const auto& [name, ordinal] : wanted) {
    const auto found = std::find_if(file.exports.begin(), file.exports.end(),
                                    [name = name](const ExportedSymbol& symbol) { return symbol.name == name; });
    context.expect(std::string(name) + " is not exported by name", "exported",
                   found == file.exports.end() ? "missing" : "exported");
    if (found == file.exports.end()) continue;
    if (pe) {
      const std::string has = found->ordinal ? std::to_string(*found->ordinal) : "none";
      context.expect(std::string(name) + " has ordinal " + has + ", not " + std::to_string(ordinal),
                     std::to_string(ordinal), has);
    }
  }
}

void checkExportsOnly(CheckContext& context) {
  const ModuleFileInfo& file = context.file();
  if (!file.error.empty()) {
    context.fail(file.error);
    return;
  }
  for (const ExportedSymbol& symbol : file.exports) {
    const bool known = symbol.name == "getModuleProperties" || symbol.name == "makeModule";
    const std::string name = symbol.name.empty() ? "a function by ordinal only" : symbol.name;
    context.expect(
        "also exports " + name + (symbol.ordinal ? " (ordinal " + std::to_string(*symbol.ordinal) + ")" : ""),
        known ? symbol.name : "getModuleProperties or makeModule", symbol.name);
  }
}

namespace {

// The host's record with room behind it, so that a write past the
// descriptor's last field shows.
struct MarkedProperties {
  ModuleProperties properties;
  std::array<std::uint32_t, 8> tail;
};

MarkedProperties markedProperties() {
  MarkedProperties marked;
  std::memset(&marked, 0xA5, sizeof marked);
  return marked;
}

// What the module wrote, as text for the validator to compare.
std::string address(const void* pointer) {
  std::ostringstream out;
  out << pointer;
  return out.str();
}

template <std::size_t N>
std::string words(const std::array<std::uint32_t, N>& values) {
  std::string text;
  for (const std::uint32_t value : values) text += (text.empty() ? "" : " ") + hex(value);
  return text;
}

std::string bytes(const MarkedProperties& record) {
  std::array<std::uint32_t, sizeof(MarkedProperties) / 4> values{};
  std::memcpy(values.data(), &record, sizeof values);
  return words(values);
}

}  // namespace

void checkDescriptor(CheckContext& context) {
  const auto get = context.library().getModuleProperties();
  MarkedProperties record = markedProperties();
  const MarkedProperties before = record;
  context.step("getModuleProperties(0)");
  const std::int32_t answer = get(0, &record.properties);
  context.expect("getModuleProperties(0) answered " + std::to_string(answer) + ", not 1", "1", std::to_string(answer));
  const ModuleProperties& p = record.properties;
  const ModuleProperties& untouched = before.properties;
  const bool named = p.name != untouched.name && p.name != nullptr;
  context.expect("no name was written", "written", named ? "written" : "not written");
  if (named) context.expect("the name is empty", "a name", *p.name == '\0' ? "" : "a name");
  context.expect("the identifier is not the same pointer as the name", address(p.name), address(p.id));
  const bool about = p.about != untouched.about && p.about != nullptr;
  context.expect("no about text was written", "written", about ? "written" : "not written");
  context.expect("interface version " + std::to_string(p.interfaceVersion) + ", not 2230",
                 std::to_string(kInterfaceVersion), std::to_string(p.interfaceVersion));
  context.expect("the host's words at offsets 12 and 16 were written",
                 hex(untouched.hostWord12) + " " + hex(untouched.hostWord16),
                 hex(p.hostWord12) + " " + hex(p.hostWord16));
  context.expect("something was written past the end of the descriptor", words(before.tail), words(record.tail));
  MarkedProperties again = markedProperties();
  get(0, &again.properties);
  context.expect("a second call gave other texts: the descriptor must be static data",
                 address(p.name) + " " + address(p.about),
                 address(again.properties.name) + " " + address(again.properties.about));
  for (const std::int32_t index : {1, 2, -1, std::numeric_limits<std::int32_t>::min()}) {
    MarkedProperties other = markedProperties();
    MarkedProperties expected = other;
    expected.properties.interfaceVersion = kInterfaceVersion;
    context.step("getModuleProperties(" + std::to_string(index) + ")");
    const std::int32_t otherAnswer = get(index, &other.properties);
    const std::string call = "getModuleProperties(" + std::to_string(index) + ")";
    context.expect(call + " answered " + std::to_string(otherAnswer) + ", not 0", "0", std::to_string(otherAnswer));
    context.expect(call + " wrote more than the interface version, or not the version", bytes(expected), bytes(other));
  }
}

void checkUnknownRequests(CheckContext& context) {
  const auto make = context.library().makeModule();
  constexpr auto kDsp = static_cast<std::int32_t>(InstanceKind::Dsp);
  constexpr auto kGui = static_cast<std::int32_t>(InstanceKind::Gui);
  const std::pair<std::int32_t, std::int32_t> requests[] = {{0, 0},    {0, 3},    {0, -1},   {0, 100},
                                                            {1, kDsp}, {1, kGui}, {2, kDsp}, {-1, kGui}};
  for (const auto& [index, kind] : requests) {
    context.step("makeModule(" + std::to_string(index) + ", " + std::to_string(kind) + ")");
    void* record = make(index, kind, &host::hostCallback, 0);
    context.expect("makeModule(module " + std::to_string(index) + ", kind " + std::to_string(kind) +
                       ") made an instance; only module 0 and kinds 1 and 2 exist",
                   address(nullptr), address(record));
  }
}

void checkRecords(CheckContext& context) {
  context.step("a DSP instance");
  {
    host::DspInstance dsp(context.library(), {.hostHandle = 0x0DEC0DE5});
    const DspModuleRecord& r = *dsp.record();
    context.expect("DSP record magic " + hex(r.magic) + ", not 0x5345504c", hex(kDspRecordMagic), hex(r.magic));
    context.expect("DSP record version " + std::to_string(r.version) + ", not 1", "1", std::to_string(r.version));
    context.expect("DSP record does not hold the host handle", hex(0x0DEC0DE5), hex(r.hostHandle));
    context.expect("DSP record has no object", "an object", r.object == nullptr ? "none" : "an object");
    const bool entries = r.dispatcher != nullptr && r.process != nullptr && r.eventHandler != nullptr;
    context.expect("DSP record lacks its dispatcher, process or event entry", "all three",
                   entries ? "all three" : "not all three");
    context.expect("DSP record's reserved words are not 0", hex(0) + " " + words(std::array<std::uint32_t, 4>{}),
                   hex(r.reserved16) + " " + words(r.reserved32));
    if (r.magic == kDspRecordMagic && r.dispatcher != nullptr) {
      dsp.open();
      context.expect("after open the DSP record has no process entry", "a process entry",
                     dsp.record()->process == nullptr ? "none" : "a process entry");
    }
  }
  context.step("a GUI instance");
  host::GuiInstance gui(context.library(), {.hostHandle = 0x0DEC0DE6});
  const GuiModuleRecord& g = *gui.record();
  context.expect("GUI record magic " + hex(g.magic) + ", not 0x5345504d", hex(kGuiRecordMagic), hex(g.magic));
  context.expect("GUI record version " + std::to_string(g.version) + ", not 1", "1", std::to_string(g.version));
  context.expect("GUI record does not hold the host handle", hex(0x0DEC0DE6), hex(g.hostHandle));
  context.expect("GUI record has no object", "an object", g.object == nullptr ? "none" : "an object");
  context.expect("GUI record has no dispatcher", "a dispatcher", g.dispatcher == nullptr ? "none" : "a dispatcher");
  context.expect("GUI record's reserved words are not 0", words(std::array<std::uint32_t, 5>{}), words(g.reserved20));
}

}  // namespace qym::cli::checks
