// Checks of the file and the descriptor.
#include "cli/validate/checks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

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
    if (found == file.exports.end()) {
      context.fail(std::string(name) + " is not exported by name");
      continue;
    }
    if (pe && found->ordinal != ordinal) {
      context.fail(std::string(name) + " has ordinal " + (found->ordinal ? std::to_string(*found->ordinal) : "none") +
                   ", not " + std::to_string(ordinal));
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
    if (symbol.name == "getModuleProperties" || symbol.name == "makeModule") continue;
    context.fail("also exports " + (symbol.name.empty() ? "a function by ordinal only" : symbol.name) +
                 (symbol.ordinal ? " (ordinal " + std::to_string(*symbol.ordinal) + ")" : ""));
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
}  // namespace

void checkDescriptor(CheckContext& context) {
  const auto get = context.library().getModuleProperties();
  MarkedProperties record = markedProperties();
  const MarkedProperties before = record;
  context.step("getModuleProperties(0)");
  const std::int32_t answer = get(0, &record.properties);
  if (answer != 1) context.fail("getModuleProperties(0) answered " + std::to_string(answer) + ", not 1");
  const ModuleProperties& p = record.properties;
  const ModuleProperties& untouched = before.properties;
  if (p.name == untouched.name || p.name == nullptr) {
    context.fail("no name was written");
  } else if (*p.name == '\0') {
    context.fail("the name is empty");
  }
  if (p.id != p.name) context.fail("the identifier is not the same pointer as the name");
  if (p.about == untouched.about || p.about == nullptr) context.fail("no about text was written");
  if (p.interfaceVersion != kInterfaceVersion) {
    context.fail("interface version " + std::to_string(p.interfaceVersion) + ", not 2230");
  }
  if (p.hostWord12 != untouched.hostWord12 || p.hostWord16 != untouched.hostWord16) {
    context.fail("the host's words at offsets 12 and 16 were written");
  }
  if (std::memcmp(&record.tail, &before.tail, sizeof record.tail) != 0) {
    context.fail("something was written past the end of the descriptor");
  }
  MarkedProperties again = markedProperties();
  get(0, &again.properties);
  if (again.properties.name != p.name || again.properties.about != p.about) {
    context.fail("a second call gave other texts: the descriptor must be static data");
  }
  for (const std::int32_t index : {1, 2, -1, std::numeric_limits<std::int32_t>::min()}) {
    MarkedProperties other = markedProperties();
    MarkedProperties expected = other;
    expected.properties.interfaceVersion = kInterfaceVersion;
    context.step("getModuleProperties(" + std::to_string(index) + ")");
    const std::int32_t otherAnswer = get(index, &other.properties);
    if (otherAnswer != 0) {
      context.fail("getModuleProperties(" + std::to_string(index) + ") answered " + std::to_string(otherAnswer) +
                   ", not 0");
    }
    if (std::memcmp(&other, &expected, sizeof other) != 0) {
      context.fail("getModuleProperties(" + std::to_string(index) +
                   ") wrote more than the interface version, or not the version");
    }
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
    if (record != nullptr) {
      context.fail("makeModule(module " + std::to_string(index) + ", kind " + std::to_string(kind) +
                   ") made an instance; only module 0 and kinds 1 and 2 exist");
    }
  }
}

void checkRecords(CheckContext& context) {
  context.step("a DSP instance");
  {
    host::DspInstance dsp(context.library(), {.hostHandle = 0x0DEC0DE5});
    const DspModuleRecord& r = *dsp.record();
    if (r.magic != kDspRecordMagic) context.fail("DSP record magic " + hex(r.magic) + ", not 0x5345504c");
    if (r.version != 1) context.fail("DSP record version " + std::to_string(r.version) + ", not 1");
    if (r.hostHandle != 0x0DEC0DE5) context.fail("DSP record does not hold the host handle");
    if (r.object == nullptr) context.fail("DSP record has no object");
    if (r.dispatcher == nullptr || r.process == nullptr || r.eventHandler == nullptr) {
      context.fail("DSP record lacks its dispatcher, process or event entry");
    }
    if (r.reserved16 != 0 || r.reserved32 != std::array<std::uint32_t, 4>{}) {
      context.fail("DSP record's reserved words are not 0");
    }
    if (r.magic == kDspRecordMagic && r.dispatcher != nullptr) {
      dsp.open();
      if (dsp.record()->process == nullptr) context.fail("after open the DSP record has no process entry");
    }
  }
  context.step("a GUI instance");
  host::GuiInstance gui(context.library(), {.hostHandle = 0x0DEC0DE6});
  const GuiModuleRecord& g = *gui.record();
  if (g.magic != kGuiRecordMagic) context.fail("GUI record magic " + hex(g.magic) + ", not 0x5345504d");
  if (g.version != 1) context.fail("GUI record version " + std::to_string(g.version) + ", not 1");
  if (g.hostHandle != 0x0DEC0DE6) context.fail("GUI record does not hold the host handle");
  if (g.object == nullptr) context.fail("GUI record has no object");
  if (g.dispatcher == nullptr) context.fail("GUI record has no dispatcher");
  if (g.reserved20 != std::array<std::uint32_t, 5>{}) context.fail("GUI record's reserved words are not 0");
}

}  // namespace qym::cli::checks
