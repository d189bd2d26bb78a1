// The checks of `qymhost validate`. Each enforces one rule of the module
// interface, named in its table row below, and reports what it finds
// through its CheckContext; none trusts the module to behave while it is
// being checked.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>

#include "cli/host_session.h"
#include "cli/validator.h"
#include "cli/value_text.h"
#include "frame/dsp_record.h"
#include "frame/gui_record.h"
#include "frame/module_properties.h"
#include "host/allocation_guard.h"
#include "host/dsp_instance.h"
#include "host/fpu_environment.h"
#include "host/gui_instance.h"
#include "host/host_callback.h"

namespace qym::cli {
namespace {

using host::HostCall;
using host::PinDescription;

// An output sample still holding this after a process call was not written.
constexpr std::uint32_t kMarkedNaN = 0x7FC0DEAD;
// Output samples outside the block are filled with this and must keep it.
constexpr std::uint32_t kCanary = 0x7FC0CAFE;
// Room for the largest block at any offset, with canaries on both sides.
constexpr std::int32_t kRigBuffer = 4096 + 4096 + 256;
// The sweep takes these in this order. 0 checks that an empty block leaves its surroundings alone,
// and 4096 is the largest block that kRigBuffer is laid out for.
constexpr std::int32_t kFixedBlockSizes[] = {0, 1, 10, 17, 250, 1536, 2027, 4096};
// Beyond this many findings a check stops: the report would not get clearer.
constexpr std::size_t kMostFindings = 20;

std::string hex(std::uint32_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

// The two fill patterns are NaNs, so printed as floats they would look alike. Naming them tells a
// reader whether a sample was left alone or copied from elsewhere.
std::string sampleText(std::uint32_t bits) {
  if (bits == kMarkedNaN) return "the marked NaN";
  if (bits == kCanary) return "the canary";
  return formatFloat(std::bit_cast<float>(bits)) + " (" + hex(bits) + ")";
}

// Throws out of the whole check, so rigs and sessions on the stack are destroyed on the way. The
// count is looked at only here: a check that adds findings between two calls can end with more
// than 20, and a loop that can find something on every turn should call this on every turn.
void stopIfFull(CheckContext& context) {
  if (context.failures() >= kMostFindings) {
    context.note("stopped after " + std::to_string(kMostFindings) + " findings");
    throw CheckAbandoned{};
  }
}

bool onEditorSide(const PinDescription& pin) { return (pin.flags() & PinFlag::GuiSide) != 0; }

// ---------------------------------------------------------------------------
// Driving a module: a session started as a host starts one, a script of
// ordinary pin changes, and what the module did in answer, as comparable text.

std::string callText(const HostCall& call) {
  // Two sessions are compared by this text, so whatever goes in must be the same for equal
  // behaviour. The float is written as its bits, which keeps 0.0 apart from -0.0 and one NaN apart
  // from another.
  std::ostringstream out;
  out << (call.side == host::Side::Dsp ? "dsp" : "gui") << " opcode " << call.opcode << " index " << call.index
      << " value " << call.value << " fvalue " << hex(std::bit_cast<std::uint32_t>(call.fvalue));
  const bool dataIsNumber = call.side == host::Side::Dsp && (call.opcode == 0 || call.opcode == 4);
  // For the other opcodes the word is left out, since an address in it would differ from session
  // to session and make equal behaviour look different.
  if (dataIsNumber) out << " data " << call.data;
  if ((call.side == host::Side::Dsp && call.opcode == 0) || (call.side == host::Side::Gui && call.opcode == 15)) {
    out << " pin value " << hex(call.pinBits);
  }
  if (call.event) {
    out << " event time " << call.event->time << " type " << call.event->type << " param1 " << call.event->param1
        << " param2 " << call.event->param2;
  }
  return out.str();
}

// One step of a script. With a pin, bits is the new value and samples is unused; without one,
// samples is the block length and bits is unused.
struct Action {
  const PinDescription* pin = nullptr;  // null: a process call
  std::uint32_t bits = 0;
  std::int32_t samples = 0;
};

using Script = std::vector<Action>;

// Picks the pins that a check may set: not an output, of one of the five types that carry a value
// here, and living on a side that can take it. The pointers go into `pins`, which must outlive the
// result and must not grow meanwhile.
std::vector<const PinDescription*> settablePins(const std::vector<PinDescription>& pins) {
  std::vector<const PinDescription*> out;
  for (const PinDescription& pin : pins) {
    if (pin.direction() == PinDirection::Output) continue;
    const PinDataType type = pin.dataType();
    const bool known = type == PinDataType::Float || type == PinDataType::Int || type == PinDataType::Enum ||
                       type == PinDataType::Bool || type == PinDataType::Voltage;
    // A pin that lives on neither side cannot be set: audio-side pins need
    // a DSP index.
    if (known && (onEditorSide(pin) || pin.dspIndex >= 0)) out.push_back(&pin);
  }
  return out;
}

// Keeps the order of the descriptions, so two calls with the same pins give matching positions.
// ProcessCase::streaming and the inputs of ProcessRig rely on that. Pins without a DSP index are
// left out, as they have no buffer to fill or read.
std::vector<const PinDescription*> voltagePins(const std::vector<PinDescription>& pins, PinDirection direction) {
  std::vector<const PinDescription*> out;
  for (const PinDescription& pin : pins) {
    if (pin.dataType() == PinDataType::Voltage && pin.direction() == direction && pin.dspIndex >= 0) out.push_back(&pin);
  }
  return out;
}

// An ordinary value for `pin`: small numbers, list entries, true or false.
std::uint32_t ordinaryValue(CheckContext& context, const PinDescription& pin) {
  switch (pin.dataType()) {
    case PinDataType::Float:
      // Steps of 0.25 from -100 to 100. Quarters are exact in a float, so the value itself brings
      // in no rounding.
      return std::bit_cast<std::uint32_t>(static_cast<float>(context.randomInt(-400, 400)) * 0.25F);
    case PinDataType::Voltage:
      return std::bit_cast<std::uint32_t>(static_cast<float>(context.randomInt(-100, 100)) * 0.01F);
    case PinDataType::Int:
      return static_cast<std::uint32_t>(context.randomInt(-100, 100));
    case PinDataType::Bool:
      return static_cast<std::uint32_t>(context.randomInt(0, 1));
    case PinDataType::Enum: {
      const auto entries = host::listEntries(pin.listText);
      // The upper end is at least 3: a list of six entries gives 0 to 5, a list of two gives 0 to
      // 3 and so now and then a value past its end.
      return static_cast<std::uint32_t>(context.randomInt(0, std::max<std::int32_t>(static_cast<std::int32_t>(entries.size()) - 1, 3)));
    }
  }
  return 0;
}

// Draws `length` random changes and, if the module has a Voltage output, puts a process call after
// each third one. A length of 12 gives 12 changes and 4 calls, 16 actions in all. With no settable
// pin the script is empty. The actions point into `pins`, which must outlive the script.
Script makeScript(CheckContext& context, const std::vector<PinDescription>& pins, std::size_t length) {
  const auto settable = settablePins(pins);
  const bool processes = !voltagePins(pins, PinDirection::Output).empty();
  Script script;
  for (std::size_t i = 0; i < length && !settable.empty(); ++i) {
    const PinDescription* pin = settable[static_cast<std::size_t>(context.randomInt(0, static_cast<std::int32_t>(settable.size()) - 1))];
    script.push_back({pin, ordinaryValue(context, *pin), 0});
    if (processes && i % 3 == 2) script.push_back({nullptr, 0, context.randomInt(1, 64)});
  }
  return script;
}

// A session for checks: both sides, buffers with room for the largest
// block, and transcripts grown beforehand so that answering the module
// later allocates nothing.
class Session {
 public:
  // The default buffer size fits the offsets and canaries of ProcessRig, so a caller that passes
  // its own options gives up that room.
  Session(CheckContext& context, host::DspOptions options = {.bufferSize = kRigBuffer})
      : session_(context.library(), true, options) {
    reserveTranscripts();
  }

  HostSession& host() { return session_; }
  // Needs the DSP side to exist, as the pointer is not tested.
  host::DspInstance& dsp() { return *session_.dsp(); }
  host::GuiInstance& gui() { return session_.gui(); }

  // `settings` maps description numbers, not DSP indices, to raw value bits. Creating a session
  // does not start the module, which lets a check speak to it before start-up.
  void start(const std::map<std::int32_t, std::uint32_t>& settings = {}, float rate = 44100.0F,
             std::int32_t block = 1024) {
    session_.startUp(settings, rate, block);
  }

  // A change goes to the module through the host session and does not move the clock. A process
  // call does.
  void perform(const Action& action) {
    if (action.pin != nullptr) {
      session_.change(*action.pin, action.bits);
      return;
    }
    host::DspInstance& d = dsp();
    // The block starts at offset 0, so the buffer's first sample must carry the current clock.
    // Advancing the clock afterwards makes the next block follow on: a call of 20 samples at clock
    // 100 leaves it at 120.
    d.setBufferClock(d.clock());
    d.process(0, action.samples);
    d.setClock(d.clock() + action.samples);
  }

  // What the module did since the last call, as text, and the Voltage
  // outputs' first `samples` samples.
  std::vector<std::string> observe(std::int32_t samples = 0) {
    // The DSP calls come first and the GUI calls after them, whatever their real order was. The
    // transcripts are cleared as they are read, so each call appears in one observation and the
    // next starts empty.
    std::vector<std::string> lines;
    for (host::Transcript* transcript : {&dsp().transcript(), &gui().transcript()}) {
      for (const HostCall& call : transcript->calls()) lines.push_back(callText(call));
      transcript->clear();
    }
    for (const PinDescription* out : voltagePins(session_.descriptions(), PinDirection::Output)) {
      // After a pin change nothing was rendered, so the buffers say nothing new and no sample line
      // is written.
      if (samples <= 0) break;
      std::ostringstream samplesText;
      samplesText << out->name << ":";
      const std::span<float> buffer = dsp().buffer(out->dspIndex);
      for (std::int32_t i = 0; i < samples && static_cast<std::size_t>(i) < buffer.size(); ++i) {
        samplesText << ' ' << hex(std::bit_cast<std::uint32_t>(buffer[static_cast<std::size_t>(i)]));
      }
      lines.push_back(samplesText.str());
    }
    return lines;
  }

  // Performs every action and observes after each.
  std::vector<std::string> run(const Script& script) {
    // Starts with what is still in the transcripts. After a bare start() that includes the
    // start-up calls; a check that does not want them calls observe() first and drops the result.
    // Both sides of a comparison must do the same.
    std::vector<std::string> all = observe();
    for (const Action& action : script) step(action, all);
    return all;
  }

  void step(const Action& action, std::vector<std::string>& into) {
    perform(action);
    // The sample count is passed on for process calls only: one of 20 samples adds the host calls
    // and one line of 20 words for each Voltage output, a pin change just the host calls.
    for (std::string& line : observe(action.pin == nullptr ? action.samples : 0)) into.push_back(std::move(line));
  }

  void reserveTranscripts() {
    for (host::Transcript* transcript : {&dsp().transcript(), &gui().transcript()}) {
      // Adds 4096 empty calls and clears them again, before the module has been started.
      for (int i = 0; i < 4096; ++i) transcript->add({});
      transcript->clear();
    }
  }

 private:
  HostSession session_;
};

// The first place where two observations differ, or nothing.
std::optional<std::string> firstDifference(const std::vector<std::string>& expected,
                                           const std::vector<std::string>& actual) {
  // The common part is compared first, so the message names the earliest place where behaviour
  // splits and not just a difference in length.
  const std::size_t n = std::min(expected.size(), actual.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (expected[i] != actual[i]) {
      return "observation " + std::to_string(i) + " (a host call or an output block): expected \"" + expected[i] + "\", got \"" + actual[i] + "\"";
    }
  }
  if (expected.size() != actual.size()) {
    // Here the lengths differ and n is the shorter one, so index n exists in the longer list. With
    // 5 expected and 3 got, n is 3 and expected[3] is named as missing.
    return "expected " + std::to_string(expected.size()) + " host calls, got " + std::to_string(actual.size()) +
           (actual.size() > n ? ", the first extra one \"" + actual[n] + "\"" : ", missing \"" + expected[n] + "\"");
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The file and the descriptor.

void checkExportsPresent(CheckContext& context) {
  const ModuleFileInfo& file = context.file();
  // If the file could not be read, its export list means nothing; that one finding stands for the
  // check.
  if (!file.error.empty()) {
    context.fail(file.error);
    return;
  }
  // Ordinals are compared for PE files only. For other formats the name is enough.
  const bool pe = file.format == ModuleFormat::Pe32 || file.format == ModuleFormat::Pe64;
  const std::pair<const char*, std::uint32_t> wanted[] = {{"getModuleProperties", 1}, {"makeModule", 2}};
  for (const auto& [name, ordinal] : wanted) {
    const auto found = std::find_if(file.exports.begin(), file.exports.end(),
                                    [name = name](const ExportedSymbol& symbol) { return symbol.name == name; });
    if (found == file.exports.end()) {
      context.fail(std::string(name) + " is not exported by name");
      continue;
    }
    // The ordinal may be absent. An empty optional is unequal to any number, so a missing ordinal
    // fails here too and is printed as "none".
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
    // An export without a name cannot be one of the two wanted ones, so it is reported as well,
    // with its ordinal when it has one.
    context.fail("also exports " + (symbol.name.empty() ? "a function by ordinal only" : symbol.name) +
                 (symbol.ordinal ? " (ordinal " + std::to_string(*symbol.ordinal) + ")" : ""));
  }
}

// The host's record with room behind it, so that a write past the
// descriptor's last field shows.
struct MarkedProperties {
  ModuleProperties properties;
  std::array<std::uint32_t, 8> tail;
};

// Fills the record byte by byte, padding included, so that whole records can be compared with
// memcmp and an untouched field can be told from one set to 0.
MarkedProperties markedProperties() {
  MarkedProperties marked;
  std::memset(&marked, 0xA5, sizeof marked);
  return marked;
}

// Calls with index 0 and then with four other indices, each time on a freshly marked record, and
// compares it with what it held before. A write shows as a difference from the 0xA5 bytes,
// wherever in the record it lands.
void checkDescriptor(CheckContext& context) {
  const auto get = context.library().getModuleProperties();
  MarkedProperties record = markedProperties();
  const MarkedProperties before = record;
  context.step("getModuleProperties(0)");
  const std::int32_t answer = get(0, &record.properties);
  if (answer != 1) context.fail("getModuleProperties(0) answered " + std::to_string(answer) + ", not 1");
  const ModuleProperties& p = record.properties;
  const ModuleProperties& untouched = before.properties;
  // The pointer is tested before the text is read: a name that was never written still holds the
  // fill pattern and must not be followed.
  if (p.name == untouched.name || p.name == nullptr) {
    context.fail("no name was written");
  } else if (*p.name == '\0') {
    context.fail("the name is empty");
  }
  // The pointers are compared, not the texts, so two equal strings at different addresses fail.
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
  // Again the pointers are compared. Text built anew for each call would have the right words but
  // another address.
  if (again.properties.name != p.name || again.properties.about != p.about) {
    context.fail("a second call gave other texts: the descriptor must be static data");
  }
  for (const std::int32_t index : {1, 2, -1, std::numeric_limits<std::int32_t>::min()}) {
    MarkedProperties other = markedProperties();
    MarkedProperties expected = other;
    // For an index that does not exist the version is the one field that may change. The expected
    // record is the marked one with just that field set, and comparing it whole covers the host's
    // words and the tail too.
    expected.properties.interfaceVersion = kInterfaceVersion;
    context.step("getModuleProperties(" + std::to_string(index) + ")");
    const std::int32_t otherAnswer = get(index, &other.properties);
    if (otherAnswer != 0) {
      context.fail("getModuleProperties(" + std::to_string(index) + ") answered " + std::to_string(otherAnswer) + ", not 0");
    }
    if (std::memcmp(&other, &expected, sizeof other) != 0) {
      context.fail("getModuleProperties(" + std::to_string(index) +
                   ") wrote more than the interface version, or not the version");
    }
  }
}

// Each pair is a module index and a kind. Some have a good index with a bad kind, some a bad index
// with a good kind, and one has both wrong, so a test of just one of the two arguments in
// makeModule is found out.
void checkUnknownRequests(CheckContext& context) {
  const auto make = context.library().makeModule();
  const std::pair<std::int32_t, std::int32_t> requests[] = {{0, 0}, {0, 3}, {0, -1}, {0, 100}, {1, 1}, {1, 2}, {2, 1}, {-1, 2}};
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
    // The two instances get different handles, so a record that holds a constant or the other
    // side's handle does not pass.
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
    // Opening goes through the dispatcher, so it is tried only on a record that has the right
    // magic and a dispatcher. Otherwise the findings above stand and the check goes on to the GUI
    // side.
    if (r.magic == kDspRecordMagic && r.dispatcher != nullptr) {
      dsp.open();
      // The process entry is looked at again because opening may have changed it.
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

// ---------------------------------------------------------------------------
// Opcodes, events and instances.

constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();
// The numbers left out here are the ones the module must handle: 0, 1, 2, 3, 6, 8, 12 and 13. The
// gaps between them are tested as well as both ends of the integer range, where a table lookup
// without a bounds check would go astray.
constexpr std::int32_t kUnknownDspOpcodes[] = {4, 5, 7, 9, 10, 11, 14, 15, 16, 20, 22, 50, 100, 1000, kIntMax, -1, -2, -100, kIntMin};
constexpr std::int32_t kUnknownGuiOpcodes[] = {13, 14, 15, 16, 20, 50, 100, 1000, kIntMax, -1, -2, -100, kIntMin};

// Sends each unknown opcode to both sides and checks the answer and the silence towards the host.
// Whether the module's state changed cannot be seen here; checkUnknownOpcodes finds that out
// afterwards by running a script.
void sendUnknownOpcodes(CheckContext& context, Session& session, const char* when) {
  for (const std::int32_t opcode : kUnknownDspOpcodes) {
    context.step(std::string("DSP opcode ") + std::to_string(opcode) + " " + when);
    // The transcript is not cleared between opcodes, so a host call shows as growth over this
    // count and is blamed on the right opcode.
    const std::size_t calls = session.dsp().transcript().calls().size();
    // The arguments are nonzero and differ from each other, so a handler that stores or echoes one
    // of them is noticed.
    const HostWord answer = session.dsp().dispatch(opcode, 1, 2, 3, 4.0F);
    if (answer != 0) context.fail(std::string("DSP opcode ") + std::to_string(opcode) + " " + when + " answered " + std::to_string(answer));
    if (session.dsp().transcript().calls().size() != calls) {
      context.fail(std::string("DSP opcode ") + std::to_string(opcode) + " " + when + " made a host call");
    }
  }
  for (const std::int32_t opcode : kUnknownGuiOpcodes) {
    context.step(std::string("GUI opcode ") + std::to_string(opcode) + " " + when);
    const std::size_t calls = session.gui().transcript().calls().size();
    const HostWord answer = session.gui().dispatch(opcode, 1, 2, 3, 4.0F);
    if (answer != 0) context.fail(std::string("GUI opcode ") + std::to_string(opcode) + " " + when + " answered " + std::to_string(answer));
    if (session.gui().transcript().calls().size() != calls) {
      context.fail(std::string("GUI opcode ") + std::to_string(opcode) + " " + when + " made a host call");
    }
  }
}

// Compares a session that was never disturbed with one that got the unknown opcodes before open
// and again after start-up. Both then run the same script and must answer alike, which shows a
// state change that the opcode itself did not reveal.
void checkUnknownOpcodes(CheckContext& context) {
  const Script script = makeScript(context, context.pins(), 8 + 2 * static_cast<std::size_t>(context.level()));
  Session reference(context);
  reference.start();
  reference.observe();
  const auto expected = reference.run(script);

  Session probed(context);
  sendUnknownOpcodes(context, probed, "before open");
  probed.start();
  sendUnknownOpcodes(context, probed, "after start-up");
  // Drops the start-up calls, as was done for the reference. Otherwise they would come first in
  // the comparison and differ at once.
  probed.observe();
  context.step("the same changes after the unknown opcodes");
  if (const auto difference = firstDifference(expected, probed.run(script))) {
    context.fail("unknown opcodes changed what the module does afterwards: " + *difference);
  }
}

// Works as checkUnknownOpcodes does, with a reference session and a disturbed one, but the
// disturbance is 8 indices times 3 statuses, 24 events in all.
void checkOutOfRangeUpdates(CheckContext& context) {
  const Script script = makeScript(context, context.pins(), 8 + 2 * static_cast<std::size_t>(context.level()));
  Session reference(context);
  reference.start();
  reference.observe();
  const auto expected = reference.run(script);

  Session probed(context);
  probed.start();
  probed.observe();
  const auto count = static_cast<std::uintptr_t>(std::max(probed.dsp().pinCount(), 0));
  // The first index past the end catches a comparison that is off by one. 0x80000000 and
  // 0xFFFFFFFF turn negative when cut to a signed 32-bit number and would pass a signed test for
  // being below the count.
  const std::uintptr_t indices[] = {count, count + 1, count + 7, 1000, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000,
                                    std::numeric_limits<std::uintptr_t>::max()};
  for (const std::uintptr_t index : indices) {
    for (const PinStatus status : {PinStatus::ChangedOnce, PinStatus::Streaming, PinStatus::Static}) {
      context.step("PinUpdate for pin " + std::to_string(index));
      const HostEvent event{probed.dsp().clock(), static_cast<std::int32_t>(HostEventType::PinUpdate),
                            static_cast<std::int32_t>(status), 0, index, 0};
      probed.dsp().sendEvent(event);
      // Observing after each event also empties the transcripts, so the script below starts from a
      // clean state.
      if (!probed.observe().empty()) {
        context.fail("a PinUpdate for pin " + std::to_string(index) + " (the host has " + std::to_string(count) +
                     " pins) made host calls");
      }
    }
  }
  context.step("the same changes after the out-of-range updates");
  if (const auto difference = firstDifference(expected, probed.run(script))) {
    context.fail("out-of-range PinUpdates changed what the module does afterwards: " + *difference);
  }
}

// First creates and destroys instances that were never started, then repeats full cycles and
// counts the heap blocks still held. If allocations cannot be watched, the answers to opcode 1 are
// still checked.
void checkLifecycle(CheckContext& context) {
  const host::ModuleLibrary& library = context.library();
  if (!host::watchModuleAllocations(library)) {
    context.note("the module's allocations cannot be watched; its heap balance is not checked");
  }
  // Grows with the level: level 1 gives 10 cold rounds, level 0 none.
  const int cold = 10 * context.level();
  for (int i = 0; i < cold; ++i) {
    context.step("cold create and destroy " + std::to_string(i + 1));
    host::DspInstance dsp(library);
    if (dsp.dispatch(1) != 1) context.fail("DSP opcode 1 (destroy) did not answer 1");
    host::GuiInstance gui(library);
    if (gui.dispatch(1) != 1) context.fail("GUI opcode 1 (destroy) did not answer 1");
    stopIfFull(context);
  }
  // One script for the warm cycles, so that they ask the same work of the module and their heap
  // use can be compared.
  const Script script = makeScript(context, context.pins(), 12);
  auto warmCycle = [&](int i) {
    context.step("warm create, run and destroy " + std::to_string(i + 1));
    Session session(context);
    session.start();
    session.run(script);
    if (session.dsp().dispatch(1) != 1) context.fail("DSP opcode 1 after running did not answer 1");
    if (session.gui().dispatch(1) != 1) context.fail("GUI opcode 1 after running did not answer 1");
  };
  // The first cycles may set up what the host or the runtime keeps for good
  // (and a lazy runtime may keep a block more later): a leak is a count of
  // held blocks that grows with the cycles.
  warmCycle(0);
  warmCycle(1);
  // At least 2 cycles per half. Level 1 gives 2, so cycles 2 and 3 are followed by cycles 4 and 5;
  // level 3 gives 6 per half.
  const int half = std::max(2, 2 * context.level());
  host::AllocationCounter counter;
  for (int i = 0; i < half; ++i) warmCycle(2 + i);
  // The level reached after the first half is the base line. Blocks that were set up once during
  // that half are in both numbers and cancel out.
  const std::int64_t heldAfterFirstHalf = counter.outstanding();
  for (int i = 0; i < half; ++i) {
    warmCycle(2 + half + i);
    stopIfFull(context);
  }
  // A leak of one block per cycle with half = 2 gives 2 here. Zero and less pass, as blocks may
  // also have been given back in the second half.
  const std::int64_t grown = counter.outstanding() - heldAfterFirstHalf;
  if (grown > 0) {
    context.fail(std::to_string(grown) + " more heap blocks were held after " + std::to_string(half) +
                 " more create, run and destroy cycles (" + host::allocationHookName() + ")");
  } else {
    context.note(std::to_string(2 * half) + " cycles counted, no heap block kept");
  }
}

// Runs each script in a session that lives alone, then the same scripts step by step across
// sessions that are alive together. State shared between instances, such as a static variable,
// makes the two observations differ.
void checkIsolation(CheckContext& context) {
  // Level 1 gives 6 instances; the limit of 24 is reached at level 10.
  const int count = std::min(4 + 2 * context.level(), 24);
  std::vector<Script> scripts;
  for (int i = 0; i < count; ++i) scripts.push_back(makeScript(context, context.pins(), 10 + static_cast<std::size_t>(context.level())));

  std::vector<std::vector<std::string>> alone;
  for (int i = 0; i < count; ++i) {
    context.step("instance " + std::to_string(i) + " alone");
    Session session(context);
    session.start();
    // No observe() comes before run, so this record begins with the start-up calls. The sessions
    // below store theirs at the same place.
    alone.push_back(session.run(scripts[static_cast<std::size_t>(i)]));
  }

  context.step("creating " + std::to_string(count) + " instances together");
  std::vector<std::unique_ptr<Session>> sessions;
  std::vector<std::vector<std::string>> together(static_cast<std::size_t>(count));
  // The instances are all created before the first one starts, so start-up as well happens beside
  // live neighbours.
  for (int i = 0; i < count; ++i) sessions.push_back(std::make_unique<Session>(context));
  for (int i = 0; i < count; ++i) {
    sessions[static_cast<std::size_t>(i)]->start();
    together[static_cast<std::size_t>(i)] = sessions[static_cast<std::size_t>(i)]->observe();
  }
  std::size_t longest = 0;
  for (const Script& script : scripts) longest = std::max(longest, script.size());
  // One step of each instance in turn, so between two steps of an instance the others have run.
  for (std::size_t step = 0; step < longest; ++step) {
    for (int i = 0; i < count; ++i) {
      const Script& script = scripts[static_cast<std::size_t>(i)];
      if (step >= script.size()) continue;
      context.step("instance " + std::to_string(i) + ", change " + std::to_string(step) + " among the others");
      sessions[static_cast<std::size_t>(i)]->step(script[step], together[static_cast<std::size_t>(i)]);
    }
  }
  for (int i = 0; i < count; ++i) {
    if (const auto difference = firstDifference(alone[static_cast<std::size_t>(i)], together[static_cast<std::size_t>(i)])) {
      context.fail("instance " + std::to_string(i) + " of " + std::to_string(count) +
                   " did otherwise beside the others than alone: " + *difference);
      stopIfFull(context);
    }
  }
}

// ---------------------------------------------------------------------------
// Pin descriptions and the two numberings.

void checkDescriptions(CheckContext& context) {
  host::DspInstance dsp(context.library());
  const auto& pins = dsp.readDescriptions();
  if (pins.empty()) context.warn("the module describes no pins");
  // Reading the descriptions ends at the first answer of 0. So many pins mean that this answer did
  // not come.
  if (pins.size() >= 4096) context.fail("the module describes 4096 pins or more: it never answers 0");
  for (const PinDescription& pin : pins) {
    const std::string label = "description " + std::to_string(pin.number);
    if (pin.properties.name == nullptr) {
      // The three -1 stand for block size, offset and sample, which a finding about a description
      // does not have.
      context.fail(Finding{label, -1, -1, -1, "has no name"});
    } else if (pin.name.empty()) {
      context.fail(Finding{label, -1, -1, -1, "has an empty name"});
    }
    const auto direction = pin.properties.direction;
    if (direction != 0 && direction != 1 && direction != 3) {
      context.fail(Finding{pin.name, -1, -1, -1, "direction " + std::to_string(direction) + " is not Input, Output or Parameter"});
    }
    const auto type = pin.properties.dataType;
    // Types fall into three groups: 0, 4, 5, 6 and 8 are accepted, 1, 2, 3 and 7 give a warning,
    // and any other number is a failure.
    if (type == 1 || type == 2 || type == 3 || type == 7) {
      context.warn(pin.name + ": data type " + std::to_string(type) + " is the host's; the frame gives it no storage");
    } else if (type != 0 && type != 4 && type != 5 && type != 6 && type != 8) {
      context.fail(Finding{pin.name, -1, -1, -1, "data type " + std::to_string(type) + " does not exist"});
    }
    if (type == 0 && pin.properties.listText == nullptr) context.warn(pin.name + ": an Enum pin without a list text");
    // Pins are numbered from 0, so of five descriptions only number 4 may carry the flag without a
    // warning.
    if ((pin.flags() & PinFlag::AutoRepeat) != 0 && pin.number + 1 != static_cast<std::int32_t>(pins.size())) {
      context.warn(pin.name + ": AutoRepeat has an effect only on the last description");
    }
    if ((pin.flags() & PinFlag::AlsoOnDsp) != 0 && (pin.flags() & PinFlag::GuiSide) == 0) {
      context.warn(pin.name + ": AlsoOnDsp without GuiSide means nothing");
    }
  }
  // The same answers every time, into a record that holds something else.
  for (const PinDescription& pin : pins) {
    PinProperties again{};
    std::memset(&again, 0, sizeof again);
    // Opcode 6 with a pin number fills in the record whose address is passed as the last argument.
    dsp.dispatch(6, pin.number, 0, reinterpret_cast<HostWord>(&again));
    // Name and list text are compared as pointers, so a module that builds them anew for each
    // request fails even if the words are equal.
    const bool same = again.direction == pin.properties.direction && again.dataType == pin.properties.dataType &&
                      again.flags == pin.properties.flags && again.name == pin.properties.name &&
                      again.defaultValue == pin.properties.defaultValue && again.listText == pin.properties.listText;
    if (!same) context.fail(Finding{pin.name, -1, -1, -1, "a second description differs from the first"});
  }
  const auto count = static_cast<std::int32_t>(pins.size());
  // The first number past the end, some further ones and negative ones. The answer 0 is what tells
  // a host that the descriptions have ended, so it must also hold beyond the first miss.
  for (const std::int32_t past : {count, count + 1, count + 100, kIntMax, -1, -2, kIntMin}) {
    PinProperties marked;
    std::memset(&marked, 0xA5, sizeof marked);
    context.step("describing pin " + std::to_string(past));
    const HostWord answer = dsp.dispatch(6, past, 0, reinterpret_cast<HostWord>(&marked));
    if (answer != 0) context.fail("DSP opcode 6 for pin " + std::to_string(past) + " answered " + std::to_string(answer) + ", not 0");
  }
}

// Puts a test on each side's host calls, then starts the module, changes each settable pin and
// runs a random script. The calls are judged while they are made, so a finding belongs to the step
// just announced.
void checkNumbering(CheckContext& context) {
  Session session(context);
  const auto& pins = session.host().descriptions();
  const auto descriptionCount = static_cast<std::int32_t>(pins.size());
  std::int32_t dspCount = 0;
  for (const PinDescription& pin : pins) dspCount += pin.dspIndex >= 0 ? 1 : 0;

  auto checkDsp = [&](const HostCall& call) {
    // These are the audio side's host calls whose index is a pin. For the others the index is not
    // judged.
    const bool namesPin = call.opcode == 0 || call.opcode == 1 || call.opcode == 4 || call.opcode == 7 || call.opcode == 8;
    if (!namesPin) return;
    // The limit is asked for at each call and not stored, since the host's count need not be the
    // same before and after start-up.
    if (call.index < 0 || call.index >= session.dsp().pinCount()) {
      context.fail("the audio side named pin " + std::to_string(call.index) + " (host opcode " + std::to_string(call.opcode) +
                   "); it has DSP pins 0 to " + std::to_string(session.dsp().pinCount() - 1));
      return;
    }
    const PinDescription* pin = session.dsp().descriptionOf(call.index);
    if (call.opcode == 0 && pin != nullptr && pin->direction() != PinDirection::Output) {
      context.warn("the audio side reported the status of " + pin->name + ", which is not an output");
    }
  };
  auto checkGui = [&](const HostCall& call) {
    // The editor side's numbers have their own meaning: 7, for one, is not the same call as 7 from
    // the audio side, which is why the two lists are kept apart.
    const bool namesPin = call.opcode == 6 || call.opcode == 7 || call.opcode == 14 || call.opcode == 15 || call.opcode == 17;
    if (!namesPin) return;
    if (call.index < 0 || call.index >= descriptionCount) {
      context.fail("the editor side named pin " + std::to_string(call.index) + " (host opcode " + std::to_string(call.opcode) +
                   "); there are descriptions 0 to " + std::to_string(descriptionCount - 1));
      return;
    }
    const PinDescription& pin = pins[static_cast<std::size_t>(call.index)];
    // A description number that is in range can still be a mixed-up DSP index. With an editor pin
    // at 0 and an audio pin at 1, the audio pin has DSP index 0, so the two numberings drift
    // apart. Writing to an audio-only pin is a failure, reading it just a warning.
    if (!onEditorSide(pin) && (call.opcode == 15 || call.opcode == 6)) {
      context.fail(Finding{pin.name, -1, -1, -1, "the editor side wrote description " + std::to_string(call.index) +
                                             ", which lives on the audio side only: is a DSP index used as a description number?"});
    } else if (!onEditorSide(pin)) {
      context.warn("the editor side read " + pin.name + " (description " + std::to_string(call.index) +
                   "), which lives on the audio side only");
    }
  };
  // The tests are in place before start-up, because the module can already name pins while it
  // starts.
  session.dsp().onHostCall = checkDsp;
  session.gui().onHostCall = checkGui;
  context.step("start-up");
  session.start();
  // Set against the number of described pins that have a DSP index. A difference gives a note and
  // not a failure.
  if (session.dsp().pinCount() != dspCount) {
    context.note("the host holds " + std::to_string(session.dsp().pinCount()) + " DSP pins");
  }
  // Every settable pin changed once, then random changes.
  for (const PinDescription* pin : settablePins(pins)) {
    context.step("a change of " + pin->name);
    session.perform({pin, ordinaryValue(context, *pin), 0});
    stopIfFull(context);
  }
  for (const Action& action : makeScript(context, pins, 10 + 4 * static_cast<std::size_t>(context.level()))) {
    session.perform(action);
    stopIfFull(context);
  }
}

// ---------------------------------------------------------------------------
// Process calls.

// One arrangement of a module for process calls: its settings (list pins)
// and which Voltage inputs stream.
struct ProcessCase {
  // Maps description numbers to raw value bits, as Session::start takes them. Empty means that the
  // defaults stay.
  std::map<std::int32_t, std::uint32_t> settings;
  // In the order that voltagePins gives for the inputs, with true for a pin that gets a new sample
  // each time.
  std::vector<bool> streaming;  // per Voltage input
  std::string label;
};

// Combines each setting with each set of streaming states. A module with one Enum pin of three
// entries and two Voltage inputs has 3 settings and 4 states, so 12 cases. The result is never
// empty: without Enum pins and inputs one case with defaults remains, and callers rely on that
// when they take the first or draw one at random.
std::vector<ProcessCase> processCases(CheckContext& context) {
  const auto& pins = context.pins();
  const auto inputs = voltagePins(pins, PinDirection::Input);
  std::vector<std::map<std::int32_t, std::uint32_t>> settings{{}};
  std::vector<std::string> settingLabels{"defaults"};
  // Settings matter here for what is rendered, so without a Voltage output just the defaults are
  // used.
  if (!voltagePins(pins, PinDirection::Output).empty()) {
    for (const PinDescription* pin : settablePins(pins)) {
      const auto entries = host::listEntries(pin->listText);
      if (pin->dataType() != PinDataType::Enum) continue;
      for (std::size_t e = 1; e < entries.size(); ++e) {
        // One pin is moved at a time and the others keep their defaults. The number of cases so
        // grows with the sum of the list lengths, not with their product.
        settings.push_back({{pin->number, static_cast<std::uint32_t>(e)}});
        settingLabels.push_back(pin->name + " \"" + entries[e] + "\"");
      }
    }
  }
  std::vector<std::vector<bool>> states;
  // Up to four inputs give at most 16 combinations. Bit i of the mask belongs to input i: with two
  // inputs mask 2 means that the first is static and the second streams. With no input the loop
  // runs once and adds one empty state.
  if (inputs.size() <= 4) {
    for (std::uint32_t mask = 0; mask < (1U << inputs.size()); ++mask) {
      std::vector<bool> s;
      for (std::size_t i = 0; i < inputs.size(); ++i) s.push_back(((mask >> i) & 1U) != 0);
      states.push_back(s);
    }
  } else {
    // With more inputs the combinations would grow too many, so just the two extremes are used.
    states.push_back(std::vector<bool>(inputs.size(), true));
    states.push_back(std::vector<bool>(inputs.size(), false));
  }
  std::vector<ProcessCase> cases;
  for (std::size_t s = 0; s < settings.size(); ++s) {
    for (const auto& state : states) {
      std::string label = settingLabels[s];
      for (std::size_t i = 0; i < inputs.size(); ++i) label += ", " + inputs[i]->name + (state[i] ? " streaming" : " static");
      cases.push_back({settings[s], state, label});
    }
  }
  return cases;
}

// The block sizes and offsets of one sweep: the fixed sizes, then random
// sizes at random offsets.
std::vector<std::pair<std::int32_t, std::int32_t>> blocks(CheckContext& context) {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  // About half of the fixed sizes start at offset 0, the others at 1 to 64, which is often not a
  // multiple of four and so upsets code that expects aligned blocks.
  for (const std::int32_t size : kFixedBlockSizes) out.emplace_back(size, context.randomInt(0, 1) == 0 ? 0 : context.randomInt(1, 64));
  for (int i = 0; i < 2 * context.level(); ++i) {
    const std::int32_t size = context.randomInt(1, 4096);
    // The block always ends inside the buffer: it holds 8448 samples, so a size of 4096 can start
    // at 4352 at most.
    out.emplace_back(size, context.randomInt(0, kRigBuffer - size));
  }
  return out;
}

// What one process call did, for the checks to judge.
struct ProcessCall {
  std::int32_t offset = 0, count = 0;
  std::int64_t allocations = 0;
  bool slept = false;
};

// A module set up for process calls with marked outputs and canaries.
class ProcessRig {
 public:
  // Sets up the module in one arrangement, ready for the first call. The static inputs get their
  // values at start-up, and the streaming ones are switched over once the module runs.
  // `arrangement.streaming` must have one entry per Voltage input of the module.
  ProcessRig(CheckContext& context, const ProcessCase& arrangement, float rate = 44100.0F, std::int32_t blockSize = 1024)
      : context_(context), session_(context), inputs_(voltagePins(context.pins(), PinDirection::Input)),
        outputs_(voltagePins(context.pins(), PinDirection::Output)), streaming_(arrangement.streaming) {
    // The result is not looked at here; checkNoAllocation asks for it itself and warns.
    host::watchModuleAllocations(context.library());
    // Set before the start, so that statuses reported during start-up are known too. The function
    // holds `this`, so a rig must stay where it was built and must not be copied or moved.
    dsp().onHostCall = [this](const HostCall& call) {
      if (call.opcode == 0) statuses_[call.index] = call.value;
    };
    auto settings = arrangement.settings;
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      // A static input holds one random level between -1 and 1 for the life of the rig, unless a
      // check changes it. It would replace a setting of the same pin.
      if (!streaming_[i]) settings[inputs_[i]->number] = std::bit_cast<std::uint32_t>(randomSample());
    }
    session_.start(settings, rate, blockSize);
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      if (!streaming_[i]) continue;
      // The samples are in place before the module hears that the pin streams.
      fillInput(i);
      dsp().update(inputs_[i]->dspIndex, static_cast<std::int32_t>(PinStatus::Streaming));
    }
    // Throws away the calls made so far. The statuses were stored as they came and are kept.
    session_.observe();
  }

  host::DspInstance& dsp() { return session_.dsp(); }
  Session& session() { return session_; }
  const std::vector<const PinDescription*>& inputs() const { return inputs_; }
  const std::vector<const PinDescription*>& outputs() const { return outputs_; }
  bool streaming(std::size_t input) const { return streaming_[input]; }

  float randomSample() {
    // Taken from the context's generator, so seeding that again gives the same samples.
    // checkInPlace and checkSlicing depend on it.
    return static_cast<float>(std::uniform_real_distribution<double>(-1.0, 1.0)(context_.random()));
  }

  void fillInput(std::size_t i) {
    // Fills the whole buffer, not just the coming block, so a module that reads at a wrong offset
    // gets other samples and not zeros.
    for (float& sample : dsp().buffer(inputs_[i]->dspIndex)) sample = randomSample();
  }

  // Fresh stream samples, marked outputs with canaries around, then the call.
  ProcessCall call(std::int32_t offset, std::int32_t count) {
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      if (streaming_[i]) fillInput(i);
    }
    markOutputs(offset, count);
    // Taken after the inputs were filled and before the module runs. judgeInputs compares with
    // this copy, so it must follow call() and not callAsPrepared(), which leaves the copy as it
    // was.
    inputsBefore_.clear();
    for (const PinDescription* in : inputs_) {
      const auto buffer = dsp().buffer(in->dspIndex);
      inputsBefore_.emplace_back(buffer.begin(), buffer.end());
    }
    return callAsPrepared(offset, count);
  }

  // With offset 10 and count 20 the samples 10 to 29 get the marked NaN and the rest of the buffer
  // the canary. The judges must be given the same offset and count as were marked here.
  void markOutputs(std::int32_t offset, std::int32_t count) {
    for (const PinDescription* out : outputs_) {
      const auto buffer = dsp().buffer(out->dspIndex);
      for (std::size_t s = 0; s < buffer.size(); ++s) {
        const bool inBlock = static_cast<std::int32_t>(s) >= offset && static_cast<std::int32_t>(s) < offset + count;
        buffer[s] = std::bit_cast<float>(inBlock ? kMarkedNaN : kCanary);
      }
    }
  }

  // Makes the call with the buffers as they are, for checks that fill them themselves or render
  // one buffer in several pieces.
  ProcessCall callAsPrepared(std::int32_t offset, std::int32_t count) {
    ProcessCall call{offset, count};
    // Sample 0 of the buffer has clock 0, so a block at offset 300 starts at clock 300. Slices
    // that follow each other in the buffer then follow each other in time as well.
    dsp().setBufferClock(0);
    dsp().setClock(offset);
    // The transcript is not emptied between the calls of a rig, so a request to sleep shows as a
    // higher count than before.
    const std::size_t sleeps = dsp().transcript().count(10);
    context_.step("process call of " + std::to_string(count) + " samples at offset " + std::to_string(offset));
    {
      // The counter lives just around the process call, so the text built for the step above lies
      // outside its count.
      host::AllocationCounter counter;
      dsp().process(offset, count);
      call.allocations = counter.allocations();
    }
    call.slept = dsp().transcript().count(10) != sleeps;
    return call;
  }

  const std::vector<std::vector<float>>& inputsBefore() const { return inputsBefore_; }

  // The last status the module reported for a pin, if any.
  std::optional<std::int32_t> lastStatus(std::int32_t dspIndex) const {
    const auto found = statuses_.find(dspIndex);
    if (found == statuses_.end()) return std::nullopt;
    return found->second;
  }

 private:
  CheckContext& context_;
  Session session_;
  // By DSP index. Kept across calls, so a status from an earlier block still counts until the
  // module reports another.
  std::map<std::int32_t, std::int32_t> statuses_;
  std::vector<const PinDescription*> inputs_, outputs_;
  std::vector<bool> streaming_;
  std::vector<std::vector<float>> inputsBefore_;
};

using CallJudge = void (*)(CheckContext&, ProcessRig&, const ProcessCall&);

// Runs every case over every block size and lets `judge` look at each call.
void sweep(CheckContext& context, CallJudge judge) {
  // One rig serves a whole arrangement, so the blocks run one after the other on a module that
  // keeps its state. A finding can therefore depend on the blocks before it.
  const auto cases = processCases(context);
  if (voltagePins(context.pins(), PinDirection::Output).empty()) {
    context.note("no Voltage outputs: process calls were made, with nothing to write");
  }
  // Drawn once, so the arrangements get the same sizes and offsets and can be compared.
  const auto sizes = blocks(context);
  for (const ProcessCase& arrangement : cases) {
    context.step("setting up: " + arrangement.label);
    ProcessRig rig(context, arrangement);
    for (const auto& [size, offset] : sizes) {
      const ProcessCall call = rig.call(offset, size);
      judge(context, rig, call);
      stopIfFull(context);
    }
  }
  context.note(std::to_string(cases.size()) + " arrangements, " + std::to_string(sizes.size()) + " block sizes each");
}

// Compares bits, as a NaN is unequal to itself and a float comparison would never find the mark.
// Stops at the first finding, so one broken call gives one entry and not thousands. An empty block
// has nothing to check.
void judgeWritten(CheckContext& context, ProcessRig& rig, const ProcessCall& call) {
  for (const PinDescription* out : rig.outputs()) {
    const auto buffer = rig.dsp().buffer(out->dspIndex);
    for (std::int32_t i = 0; i < call.count; ++i) {
      if (std::bit_cast<std::uint32_t>(buffer[static_cast<std::size_t>(call.offset + i)]) == kMarkedNaN) {
        context.fail({out->name, call.count, call.offset, i, "the sample was not written (still the marked NaN)"});
        return;
      }
    }
  }
}

// Looks at the whole buffer outside the block and expects the canary in it, bit for bit. It needs
// outputs marked for this very call.
void judgeInBlock(CheckContext& context, ProcessRig& rig, const ProcessCall& call) {
  for (const PinDescription* out : rig.outputs()) {
    const auto buffer = rig.dsp().buffer(out->dspIndex);
    for (std::size_t s = 0; s < buffer.size(); ++s) {
      const auto at = static_cast<std::int32_t>(s);
      if (at >= call.offset && at < call.offset + call.count) continue;
      const auto bits = std::bit_cast<std::uint32_t>(buffer[s]);
      if (bits != kCanary) {
        // With offset 10 and count 20, a write to sample 8 is reported as sample -2, "2 before
        // it", and one to sample 31 as "2 past it" (31 - 10 - 20 + 1).
        context.fail({out->name, call.count, call.offset, at - call.offset,
                      "written outside the block (" +
                          (at < call.offset ? std::to_string(call.offset - at) + " before it"
                                            : std::to_string(at - call.offset - call.count + 1) + " past it") +
                          "): " + sampleText(bits)});
        return;
      }
    }
  }
}

// Checks the whole of each input buffer, so a write before or after the block is found as well.
// The sample number is relative to the block and negative before it.
void judgeInputs(CheckContext& context, ProcessRig& rig, const ProcessCall& call) {
  for (std::size_t i = 0; i < rig.inputs().size(); ++i) {
    const auto buffer = rig.dsp().buffer(rig.inputs()[i]->dspIndex);
    const auto& before = rig.inputsBefore()[i];
    for (std::size_t s = 0; s < buffer.size(); ++s) {
      if (std::bit_cast<std::uint32_t>(buffer[s]) != std::bit_cast<std::uint32_t>(before[s])) {
        context.fail({rig.inputs()[i]->name, call.count, call.offset, static_cast<std::int32_t>(s) - call.offset,
                      "the input buffer was changed from " + sampleText(std::bit_cast<std::uint32_t>(before[s])) + " to " +
                          sampleText(std::bit_cast<std::uint32_t>(buffer[s]))});
        return;
      }
    }
  }
}

void judgeAllocations(CheckContext& context, ProcessRig&, const ProcessCall& call) {
  if (call.allocations > 0) {
    context.fail({"", call.count, call.offset, -1,
                  std::to_string(call.allocations) + " heap allocations inside the process call (" +
                      host::allocationHookName() + ")"});
  }
}

// A sleeping module is not called again, so its outputs must be right without further work. That
// means that the block just written is constant and that the host does not believe the output is
// still streaming.
void judgeSleep(CheckContext& context, ProcessRig& rig, const ProcessCall& call) {
  if (!call.slept) return;
  for (const PinDescription* out : rig.outputs()) {
    const auto buffer = rig.dsp().buffer(out->dspIndex);
    // Compared with the block's first sample by bits, so a change from 0.0 to -0.0 counts. Blocks
    // of 0 or 1 samples are constant by nature, but the status below is checked for them too.
    for (std::int32_t i = 1; i < call.count; ++i) {
      const auto first = std::bit_cast<std::uint32_t>(buffer[static_cast<std::size_t>(call.offset)]);
      const auto bits = std::bit_cast<std::uint32_t>(buffer[static_cast<std::size_t>(call.offset + i)]);
      if (bits != first) {
        context.fail({out->name, call.count, call.offset, i,
                      "asked to sleep with an output that is not constant: " + sampleText(bits) + " after " + sampleText(first)});
        return;
      }
    }
    // An output for which no status was ever reported passes, as the empty result is unequal to
    // Streaming.
    if (rig.lastStatus(out->dspIndex) == static_cast<std::int32_t>(PinStatus::Streaming)) {
      context.fail({out->name, call.count, call.offset, -1, "asked to sleep while its last status report says Streaming"});
      return;
    }
  }
}

void checkWritesEverySample(CheckContext& context) { sweep(context, &judgeWritten); }
void checkStaysInBlock(CheckContext& context) { sweep(context, &judgeInBlock); }
void checkInputsUnchanged(CheckContext& context) { sweep(context, &judgeInputs); }
void checkNoAllocation(CheckContext& context) {
  // A failed watch gives a warning, and the sweep runs all the same.
  if (!host::watchModuleAllocations(context.library())) {
    context.warn("the module's allocations cannot be watched (" + std::string(host::allocationHookName()) + ")");
  }
  sweep(context, &judgeAllocations);
}
void checkSleepKeepsConstant(CheckContext& context) { sweep(context, &judgeSleep); }

// The same buffer as input and output: the output member is pointed at an
// input's buffer, and the result must equal that of separate buffers.
void checkInPlace(CheckContext& context) {
  const auto inputs = voltagePins(context.pins(), PinDirection::Input);
  const auto outputs = voltagePins(context.pins(), PinDirection::Output);
  if (inputs.empty() || outputs.empty()) {
    context.note("no Voltage input and output to share a buffer");
    return;
  }
  std::size_t compared = 0;
  for (const ProcessCase& arrangement : processCases(context)) {
    for (std::size_t shared = 0; shared < inputs.size(); ++shared) {
      // A static input is left out: its buffer has to keep its level from block to block, and
      // output written there would overwrite it.
      if (!arrangement.streaming[shared]) continue;
      // Drawn once per pair, before either run. Both runs start the generator from it and so get
      // the same static levels and stream samples.
      const std::uint64_t seed = context.random()();
      auto runOnce = [&](bool inPlace) {
        context.random().seed(seed);
        ProcessRig rig(context, arrangement);
        host::DspInstance& dsp = rig.dsp();
        // Taken from this rig's own instance, because the address in `variable` belongs to one
        // instance. The pins from the context describe another.
        const PinDescription* out = dsp.descriptionOf(outputs[0]->dspIndex);
        const std::span<float> sharedBuffer = dsp.buffer(inputs[shared]->dspIndex);
        std::vector<std::vector<float>> results;
        for (const auto& [size, offset] : std::vector<std::pair<std::int32_t, std::int32_t>>{{64, 0}, {17, 3}, {1024, 100}}) {
          for (std::size_t i = 0; i < inputs.size(); ++i) {
            // Needed before each block: in the shared run the last block's output has replaced
            // part of the input.
            if (rig.streaming(i)) rig.fillInput(i);
          }
          if (inPlace && out->properties.variable != nullptr) {
            float* address = sharedBuffer.data();
            // `variable` is the address of the module's buffer pointer, so the pointer is copied
            // into it and no sample is moved.
            std::memcpy(out->properties.variable, &address, sizeof address);
          }
          rig.callAsPrepared(offset, size);
          // In the shared run the output lands in the input's buffer, so the result is read there.
          // It is copied out at once, before the next refill.
          const std::span<float> result = inPlace ? sharedBuffer : dsp.buffer(outputs[0]->dspIndex);
          results.emplace_back(result.begin() + offset, result.begin() + offset + size);
        }
        return results;
      };
      context.step("separate buffers: " + arrangement.label);
      const auto separate = runOnce(false);
      context.step(outputs[0]->name + " in the buffer of " + inputs[shared]->name + ": " + arrangement.label);
      const auto together = runOnce(true);
      for (std::size_t b = 0; b < separate.size(); ++b) {
        for (std::size_t s = 0; s < separate[b].size(); ++s) {
          const auto want = std::bit_cast<std::uint32_t>(separate[b][s]);
          const auto got = std::bit_cast<std::uint32_t>(together[b][s]);
          if (want != got) {
            context.fail({outputs[0]->name, static_cast<std::int32_t>(separate[b].size()), -1, static_cast<std::int32_t>(s),
                          "sharing the buffer of " + inputs[shared]->name + " gave " + sampleText(got) + " instead of " +
                              sampleText(want) + " (" + arrangement.label + ")"});
            stopIfFull(context);
            // Leaves this block after its first difference; the other blocks of the pair are still
            // compared.
            break;
          }
        }
      }
      ++compared;
    }
  }
  context.note(std::to_string(compared) + " arrangements compared");
}

// One long block against the same samples in slices.
void checkSlicing(CheckContext& context) {
  const auto inputs = voltagePins(context.pins(), PinDirection::Input);
  const auto outputs = voltagePins(context.pins(), PinDirection::Output);
  if (outputs.empty()) {
    context.note("no Voltage outputs to compare");
    return;
  }
  constexpr std::int32_t kLength = 4096;
  for (const ProcessCase& arrangement : processCases(context)) {
    const std::uint64_t seed = context.random()();
    std::vector<std::int32_t> slices;
    // Random sizes of 1 to 300, the last one cut so that the sum is exactly 4096. They are chosen
    // before the renders, so that they take nothing from the generator that both renders start
    // anew.
    for (std::int32_t done = 0; done < kLength;) {
      const std::int32_t size = std::min(context.randomInt(1, 300), kLength - done);
      slices.push_back(size);
      done += size;
    }
    auto render = [&](bool sliced) {
      // The same start for both renders, so that static levels and input samples agree and the
      // slicing is the sole difference.
      context.random().seed(seed);
      ProcessRig rig(context, arrangement);
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (rig.streaming(i)) rig.fillInput(i);
      }
      // Marked once for the whole length. Marking again between slices would wipe out the samples
      // already rendered.
      rig.markOutputs(0, kLength);
      if (!sliced) {
        rig.callAsPrepared(0, kLength);
      } else {
        std::int32_t at = 0;
        for (const std::int32_t size : slices) {
          rig.callAsPrepared(at, size);
          at += size;
        }
      }
      const auto buffer = rig.dsp().buffer(outputs[0]->dspIndex);
      return std::vector<float>(buffer.begin(), buffer.begin() + kLength);
    };
    context.step("one block of 4096: " + arrangement.label);
    const auto whole = render(false);
    context.step(std::to_string(slices.size()) + " slices: " + arrangement.label);
    const auto pieces = render(true);
    // These two follow s through the slices, so that a finding can name the slice and the place in
    // it. With slices of 200 and 150, sample 210 lies in the second one, which starts at 200, at
    // place 10.
    std::int32_t sliceStart = 0;
    std::size_t slice = 0;
    for (std::int32_t s = 0; s < kLength; ++s) {
      while (slice < slices.size() && s >= sliceStart + slices[slice]) sliceStart += slices[slice++];
      const auto want = std::bit_cast<std::uint32_t>(whole[static_cast<std::size_t>(s)]);
      const auto got = std::bit_cast<std::uint32_t>(pieces[static_cast<std::size_t>(s)]);
      if (want != got) {
        context.fail({outputs[0]->name, slice < slices.size() ? slices[slice] : -1, sliceStart, s - sliceStart,
                      "in slices the sample is " + sampleText(got) + ", in one block " + sampleText(want) + " (" +
                          arrangement.label + ")"});
        stopIfFull(context);
        break;
      }
    }
  }
}

// Odd and fractional sample rates and block sizes.
void checkRates(CheckContext& context) {
  // Ten rates and five block sizes give 50 pairs, each with a newly created module in a randomly
  // drawn arrangement.
  const float rates[] = {0.5F, 1.0F, 7.5F, 11025.25F, 22050.0F, 44100.5F, 48000.0F, 96000.0F, 192000.0F, 1.0e6F};
  const std::int32_t blockSizes[] = {1, 7, 64, 1000, 4097};
  const auto cases = processCases(context);
  int runs = 0;
  for (const float rate : rates) {
    for (const std::int32_t blockSize : blockSizes) {
      const ProcessCase& arrangement = cases[static_cast<std::size_t>(context.randomInt(0, static_cast<std::int32_t>(cases.size()) - 1))];
      context.step("rate " + formatFloat(rate) + " Hz, block size " + std::to_string(blockSize) + ": " + arrangement.label);
      ProcessRig rig(context, arrangement, rate, blockSize);
      for (int i = 0; i < 3; ++i) {
        // The module is never given a block longer than the size it was told at start-up, nor more
        // than 4096 samples, so the size 4097 is cut. With an offset of up to 64 the block still
        // fits the buffer.
        const std::int32_t count = std::min(context.randomInt(1, blockSize), 4096);
        const ProcessCall call = rig.call(context.randomInt(0, 64), count);
        judgeWritten(context, rig, call);
        judgeInBlock(context, rig, call);
      }
      // A host may change the rate while running.
      rig.dsp().setSampleRate(rate * 2.0F);
      // Run without a new start, so the module must take the new rate with the state it already
      // has.
      const ProcessCall call = rig.call(0, std::min(blockSize, 4096));
      judgeWritten(context, rig, call);
      stopIfFull(context);
      ++runs;
    }
  }
  context.note(std::to_string(runs) + " rate and block size pairs");
}

// NaN, infinities, zeros of both signs, subnormals and extremes on every
// input, on both sides and as static and streaming samples.
std::vector<std::uint32_t> specialValues(const PinDescription& pin) {
  // The signalling NaN is given below as plain bits, because loading it as a float on the x87 may
  // make it quiet.
  const auto f = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  using limits = std::numeric_limits<float>;
  switch (pin.dataType()) {
    case PinDataType::Float:
    case PinDataType::Voltage:
      return {f(limits::quiet_NaN()), f(-limits::quiet_NaN()), 0x7FA00001U /* signalling NaN */, f(limits::infinity()),
              f(-limits::infinity()), f(0.0F), f(-0.0F), f(limits::denorm_min()), f(-limits::denorm_min()), f(1.0e-40F),
              f(limits::min()), f(limits::max()), f(-limits::max()), f(1.0F), f(-1.0F), f(16777217.0F), f(1.0e30F)};
    case PinDataType::Int:
      // Aimed at conversions through float: 16777217 turns into 16777216, and 2147483584 rounds up
      // to 2147483648, one more than the largest signed 32-bit number.
      return {static_cast<std::uint32_t>(kIntMin), static_cast<std::uint32_t>(kIntMax), 0, 0xFFFFFFFFU, 16777217U,
              static_cast<std::uint32_t>(-16777217), 2147483584U};
    case PinDataType::Enum:
      // Signed, the first two are negative, and the others lie past the end of most short lists.
      // An Enum used as a table index without a range check reads outside its table here.
      return {0xFFFF8000U, 0xFFFFFFFFU, 0x7FFFU, 100, 16, 9};
    case PinDataType::Bool:
      return {0, 1};
  }
  return {0};
}

// Each value meets a newly started module in a randomly drawn arrangement. What is judged is the
// output's completeness and bounds, not its sound: any sample other than the marked NaN will do,
// other NaNs included.
void checkSpecialValues(CheckContext& context) {
  const auto& pins = context.pins();
  const auto settable = settablePins(pins);
  const auto outputs = voltagePins(pins, PinDirection::Output);
  std::size_t tried = 0;
  auto processAndJudge = [&](ProcessRig& rig) {
    if (outputs.empty()) {
      rig.call(0, 64);
      return;
    }
    const ProcessCall call = rig.call(context.randomInt(0, 32), 256);
    judgeWritten(context, rig, call);
    judgeInBlock(context, rig, call);
  };
  const auto cases = processCases(context);
  for (const PinDescription* pin : settable) {
    for (const std::uint32_t value : specialValues(*pin)) {
      context.step(pin->name + " = " + formatPinValue(*pin, value));
      ProcessRig rig(context, cases[static_cast<std::size_t>(context.randomInt(0, static_cast<std::int32_t>(cases.size()) - 1))]);
      // The value arrives as a change on the running module, not as a start-up setting.
      rig.session().host().change(*pin, value);
      processAndJudge(rig);
      if (pin->dataType() == PinDataType::Voltage) {
        // As a stream of special samples, too.
        for (float& sample : rig.dsp().buffer(pin->dspIndex)) sample = std::bit_cast<float>(value);
        rig.dsp().update(pin->dspIndex, static_cast<std::int32_t>(PinStatus::Streaming));
        rig.markOutputs(0, 256);
        // Made with the buffer as it stands, since rig.call would put random samples over the
        // special ones in a streaming input. An offset of 0 matches the marks set above.
        const ProcessCall call = rig.callAsPrepared(0, 256);
        judgeWritten(context, rig, call);
        judgeInBlock(context, rig, call);
      }
      ++tried;
      stopIfFull(context);
    }
  }
  // Every value pin at once at the same kind of special value.
  for (const float special : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -0.0F,
                              std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max()}) {
    context.step("every Float and Voltage input at " + formatFloat(special));
    // The module is created anew for each of the five values, so a NaN kept in its state does not
    // reach the next round.
    ProcessRig rig(context, cases.front());
    for (const PinDescription* pin : settable) {
      if (pin->dataType() == PinDataType::Float || pin->dataType() == PinDataType::Voltage) {
        rig.session().host().change(*pin, std::bit_cast<std::uint32_t>(special));
      }
    }
    processAndJudge(rig);
    ++tried;
  }
  context.note(std::to_string(tried) + " special values tried");
}

// The same changes at each x87 precision a host thread may run with.
void checkPrecisionIndependent(CheckContext& context) {
  // Level 1 gives 20 changes and, with a Voltage output, 6 process calls. The script is drawn
  // before the runs, so the three of them perform the same actions.
  const Script script = makeScript(context, context.pins(), 16 + 4 * static_cast<std::size_t>(context.level()));
  auto runAt = [&](host::X87Precision precision) {
    context.step(std::string("the changes at ") + host::toString(precision) + " x87 precision");
    // Set before the session is built, so creation and start-up run at this precision too. It goes
    // back to 64 bits after the script.
    host::setCallPrecision(precision);
    Session session(context);
    session.start();
    session.observe();
    auto observed = session.run(script);
    host::setCallPrecision(host::X87Precision::Extended64);
    return observed;
  };
  // The 64-bit run is the reference. Outputs are compared as bits, so a last digit that depends on
  // the precision is enough to fail.
  const auto extended = runAt(host::X87Precision::Extended64);
  for (const host::X87Precision precision : {host::X87Precision::Double53, host::X87Precision::Single24}) {
    if (const auto difference = firstDifference(extended, runAt(precision))) {
      context.fail(std::string("at ") + host::toString(precision) + " x87 precision the module did otherwise than at 64-bit: " +
                   *difference);
    }
  }
}

// Each row has a name, the rule in words and the function that checks it. A new check has no
// effect until it has a row here, and its rule text must be kept in step with the numbers in the
// code, such as kFixedBlockSizes and the opcode lists.
constexpr CheckDefinition kChecks[] = {
    {"exports.present", "A module file exports getModuleProperties and makeModule by name (ordinals 1 and 2 on Windows).",
     &checkExportsPresent},
    {"exports.only", "A module file exports nothing but getModuleProperties and makeModule.", &checkExportsOnly},
    {"descriptor",
     "getModuleProperties(0) answers 1 and writes name, id (the same pointer as name), about and interface version "
     "2230, nothing else; any other module index answers 0 and writes only the interface version.",
     &checkDescriptor},
    {"make.unknown-requests", "makeModule answers null for a module index other than 0 and a kind other than 1 and 2.",
     &checkUnknownRequests},
    {"records",
     "A DSP record holds magic 0x5345504C, version 1, the host handle, the object and its three entries; a GUI record "
     "magic 0x5345504D, version 1, its dispatcher, the host handle and the object; reserved words are 0.",
     &checkRecords},
    {"opcodes.unknown",
     "Unknown and negative dispatcher opcodes answer 0, make no host call and change nothing (DSP: all but 0, 1, 2, 3, "
     "6, 8, 12, 13; GUI: 13 and above, negative).",
     &checkUnknownOpcodes},
    {"lifecycle",
     "Instances can be created and destroyed (opcode 1 answers 1) any number of times, cold and after running, and "
     "leave the heap as they found it.",
     &checkLifecycle},
    {"instances.isolation",
     "Instances share no state: many alive at once and driven interleaved do exactly what each does alone.",
     &checkIsolation},
    {"pins.out-of-range-update", "A PinUpdate whose pin is not below the host's pin count is ignored.",
     &checkOutOfRangeUpdates},
    {"pins.descriptions",
     "Pin descriptions are well formed and stable: a name, a direction and a data type that exist, the same answer "
     "every time, and 0 for every number past the last and below 0.",
     &checkDescriptions},
    {"pins.numbering",
     "The audio side names pins by DSP index (below the host's count), the editor side by description number, and "
     "the editor side writes only pins that live on it.",
     &checkNumbering},
    {"process.writes-every-sample",
     "A process call writes every sample of the block of every Voltage output, for block sizes 0, 1, 10, 17, 250, "
     "1536, 2027, 4096 and random sizes at random offsets.",
     &checkWritesEverySample},
    {"process.stays-in-block", "A process call writes nothing outside its block.", &checkStaysInBlock},
    {"process.inputs-unchanged", "A process call does not change its input buffers.", &checkInputsUnchanged},
    {"process.in-place", "A process call gives the same result when an output shares an input's buffer.", &checkInPlace},
    {"process.slicing", "One long block gives the same samples as the same samples processed in slices.", &checkSlicing},
    {"process.no-allocation", "A process call allocates no heap memory.", &checkNoAllocation},
    {"process.sleep-keeps-constant",
     "A module that asks to sleep (host opcode 10) leaves every Voltage output constant and not reported as Streaming.",
     &checkSleepKeepsConstant},
    {"process.sample-rates", "Odd and fractional sample rates and block sizes are accepted at any time.", &checkRates},
    {"values.special",
     "NaN, infinities, zeros of both signs, subnormals and extremes on every input are taken without a crash, a trap "
     "or a change of the FPU control state, and outputs are still written.",
     &checkSpecialValues},
    {"fpu.precision-independent",
     "Results do not depend on the x87 precision control of the host's thread (64, 53 or 24 bits), and every call "
     "leaves the x87 control word and MXCSR as it found them.",
     &checkPrecisionIndependent},
};

}  // namespace

// The span refers to a constant array with static storage, so it stays valid for the whole run of
// the program.
std::span<const CheckDefinition> allChecks() { return kChecks; }

}  // namespace qym::cli
