// The editor side of one module file (QYM_FUZZ_MODULE), loaded for real and
// driven through our host by a byte stream that becomes any sequence of GUI
// opcodes with any arguments, pin changes of any pin number (also before
// `initialise`), silent host-side value changes, texts, text capacities,
// null text answers, and instances made and destroyed. The host's answers to
// pin reads are fuzzed too (or are the values it holds), and the host raises
// pin changes from inside the module's own writes. After every step it checks:
//  - the record keeps its fixed fields; opcode 10 answers 0 or 1 and every
//    other opcode 0;
//  - the module calls only documented host opcodes and names only its own
//    record and its own pins; every pin read passes a buffer;
//  - a change raised inside the module's own call is dropped: the call reads
//    and writes exactly what the module's contract says for the outer call
//    (FormulaForwardingModel, EditorMathModel), list values are clamped and
//    written back, and the Error pins are exactly the last solve's `failed`;
//  - the x87 control word and MXCSR come back unchanged (our host checks).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/gui_record.h"
#include "fuzz/editor_models.h"
#include "fuzz/fuzz_support.h"
#include "host/gui_instance.h"
#include "host/host_callback.h"
#include "host/module_library.h"
#include "host/rule_violation.h"

namespace {

using qym::GuiModuleRecord;
using qym::HostWord;
using qym::fuzz::check;
using qym::fuzz::EditorMathModel;
using qym::fuzz::FormulaForwardingModel;
using qym::fuzz::GuiCall;
using qym::fuzz::Input;
using qym::fuzz::PinRead;
using qym::fuzz::PinWrite;
namespace host = qym::host;

constexpr std::string_view kModule = QYM_FUZZ_MODULE;
constexpr int kMostSteps = 300;

bool isProbe() { return kModule == "qym_probe"; }

std::optional<std::int32_t> forwardedFormulaPin() {
  if (kModule == "qym_math_f") return 2;
  if (kModule == "qym_math_i") return 3;
  if (kModule == "qym_math_v") return 1;
  return std::nullopt;
}

std::optional<bool> editorMathIntegerPins() {
  if (kModule == "qym_math_gf") return false;
  if (kModule == "qym_math_gi") return true;
  return std::nullopt;
}

const host::ModuleLibrary& library() { return host::loadedModule(kModule); }

class GuiHarness {
 public:
  explicit GuiHarness(Input& input) : in_(input) { create(); }

  void run() {
    for (int step = 0; step < kMostSteps && !in_.empty(); ++step) {
      gui_->transcript().clear();
      reads_.clear();
      runStep(in_.inRange<int>(0, 8));
      if (gui_->alive()) checkRecord();
    }
  }

 private:
  void create() {
    host::GuiOptions options;
    // The probe has no busy guard: a change raised inside its writes would
    // recurse without end, which is the fixture's nature, not a finding.
    options.notifyOnWrite = !isProbe() && in_.flag();
    options.hostHandle = in_.word();
    options_ = options;
    gui_.reset();
    gui_ = std::make_unique<host::GuiInstance>(library(), options);
    record_ = *gui_->record();
    pins_ = static_cast<std::int32_t>(gui_->descriptions().size());
    if (const auto pin = forwardedFormulaPin()) forwarding_.emplace(*pin);
    if (const auto integerPins = editorMathIntegerPins()) editorMath_.emplace(*integerPins);
    gui_->onHostCall = [this](const host::HostCall& call) { onHostCall(call); };
    gui_->onPinRead = [this](std::int32_t pin, std::uint32_t held) { return answerRead(pin, held); };
  }

  void runStep(int op) {
    switch (op) {
      case 0: {
        const std::int32_t index = in_.inRange<int>(0, 3) == 0 ? in_.anyInt() : in_.inRange<std::int32_t>(0, 1);
        // Initialise derives the whole state from the pins, so it is always modelled.
        modelled(
            true, [&] { gui_->dispatch(0, index); }, [&](GuiCall& call) { initialise(call, index == 1); });
        break;
      }
      case 1: pinChanged(anyPin()); break;
      case 2: setHeld(anyPin()); break;
      case 3: {
        const std::int32_t pin = anyPin();
        setHeld(pin);
        pinChanged(pin);
        break;
      }
      case 4: rawDispatch(); break;
      case 5: fuzzedAnswers_ = in_.flag(); break;
      case 6: raiseInside_ = !isProbe() && in_.flag() ? std::optional<std::int32_t>(anyPin()) : std::nullopt; break;
      case 7: create(); break;
      default: texts(); break;
    }
  }

  std::int32_t anyPin() {
    if (in_.inRange<int>(0, 7) == 0) return in_.anyInt();
    return pins_ == 0 ? 0 : in_.inRange<std::int32_t>(0, pins_ - 1);
  }

  void setHeld(std::int32_t pin) {
    if (pin < 0 || pin >= pins_) return;
    const auto& description = gui_->descriptions()[static_cast<std::size_t>(pin)];
    if (description.dataType() == qym::PinDataType::Float) {
      gui_->setFloat(pin, in_.anyFloat());
    } else {
      gui_->setInt(pin, isProbe() ? in_.inRange<std::int32_t>(-1000, 1000)
                                  : in_.listValue(description.name == "Calculate" ? 8 : 15));
    }
  }

  void pinChanged(std::int32_t pin) {
    modelled(
        modelKnowsState(), [&] { gui_->notifyChanged(pin); }, [&](GuiCall& call) { changed(call, pin); });
  }

  void initialise(GuiCall& call, bool flag) {
    if (forwarding_) forwarding_->initialise(call, flag);
    if (editorMath_) editorMath_->initialise(call, flag);
  }

  void changed(GuiCall& call, std::int32_t pin) {
    if (forwarding_) forwarding_->pinChanged(call, pin);
    if (editorMath_) editorMath_->pinChanged(call, pin);
  }

  bool modelKnowsState() const {
    if (forwarding_) return true;
    return editorMath_ && editorMath_->initialised();
  }

  // Makes one call and checks its reads and writes against the model, when
  // the module has one and the model knows the module's state.
  template <class Call, class Model>
  void modelled(bool determined, Call call, Model model) {
    call();
    if (!determined || !(forwarding_ || editorMath_)) return;
    GuiCall expected(reads_);
    model(expected);
    const std::vector<PinWrite>& wanted = expected.finish();
    std::vector<PinWrite> made;
    for (const host::HostCall& c : gui_->transcript().withOpcode(15)) {
      made.push_back({c.index, c.value, qym::fuzz::bitsOf(c.fvalue)});
    }
    check(made == wanted, [&] {
      return std::string("wrote " + qym::fuzz::listWrites(made) + ", expected " + qym::fuzz::listWrites(wanted));
    });
  }

  void rawDispatch() {
    static constexpr std::int32_t kOpcodes[] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 100, -1};
    std::int32_t opcode = in_.flag() ? kOpcodes[in_.inRange<std::size_t>(0, std::size(kOpcodes) - 1)] : in_.anyInt();
    // Initialise, destroy and pin changes have their own steps.
    if (opcode == 0 || opcode == 1 || opcode == 7) opcode = 2;
    const std::int32_t index = in_.anyInt();
    const std::int32_t value = in_.anyInt();
    const auto data = static_cast<HostWord>(in_.flag() ? 0 : in_.word());
    const HostWord answer = gui_->dispatch(opcode, index, value, data, in_.anyFloat());
    if (opcode == 10) {
      check(answer == 0 || answer == 1,
            [&] { return std::string("GUI opcode 10 answered " + std::to_string(answer)); });
    } else {
      check(answer == 0, [&] {
        return std::string("GUI opcode " + std::to_string(opcode) + " answered " + std::to_string(answer));
      });
    }
  }

  void texts() {
    const std::int32_t pin = anyPin();
    switch (in_.inRange<int>(0, 3)) {
      case 3: gui_->nullTextAnswer = in_.flag(); break;
      case 0:
        gui_->setText(pin, std::string(in_.inRange<std::size_t>(0, 40), static_cast<char>(in_.inRange<int>(1, 127))));
        break;
      case 1:
        gui_->setWideText(pin, std::u16string(in_.inRange<std::size_t>(0, 40), static_cast<char16_t>(in_.word())));
        break;
      default:
        gui_->setWideCapacityAnswer(pin,
                                    in_.flag() ? in_.inRange<std::int32_t>(-2, 1 << 16) : in_.anyInt() % (1 << 20));
        break;
    }
  }

  std::uint32_t answerRead(std::int32_t pin, std::uint32_t held) {
    std::uint32_t bits = held;
    if (fuzzedAnswers_ && !in_.empty()) {
      const auto& descriptions = gui_->descriptions();
      const bool isFloat =
          pin >= 0 && pin < pins_ && descriptions[static_cast<std::size_t>(pin)].dataType() == qym::PinDataType::Float;
      // The probe adds one to what it reads of pin 0, a fixture's plain
      // arithmetic: its answers stay well inside the integer range.
      const std::int32_t integer = isProbe() ? in_.inRange<std::int32_t>(-1000, 1000) : in_.listValue(15);
      bits = isFloat ? qym::fuzz::bitsOf(in_.anyFloat()) : static_cast<std::uint32_t>(integer);
    }
    reads_.push_back({pin, bits});
    return bits;
  }

  void onHostCall(const host::HostCall& call) {
    check(host::unknownRecordCalls() == 0, "the module called the host with a record it does not own");
    switch (call.opcode) {
      case 6:
      case 7:
      case 14:
      case 15:
      case 17:
        check(call.index >= 0 && call.index < pins_, [&] {
          return std::string("GUI host opcode " + std::to_string(call.opcode) + " named pin " +
                             std::to_string(call.index));
        });
        if (call.opcode == 14 || call.opcode == 6) check(call.data != 0, "a pin read or text write passed no buffer");
        break;
      case 8:
      case 18:
      case 19:
      case 20: break;
      default: check(false, [&] { return std::string("undocumented GUI host opcode " + std::to_string(call.opcode)); });
    }
    if (call.opcode == 15 && raiseInside_) {
      const std::int32_t pin = *raiseInside_;
      raiseInside_.reset();
      gui_->notifyChanged(pin);
    }
  }

  void checkRecord() {
    const GuiModuleRecord& record = *gui_->record();
    check(record.magic == qym::kGuiRecordMagic && record.version == 1 && record.hostHandle == options_.hostHandle &&
              record.object == record_.object && record.dispatcher == record_.dispatcher &&
              record.reserved20 == decltype(record.reserved20){},
          "the GUI record's fixed fields changed");
  }

  Input& in_;
  host::GuiOptions options_;
  std::unique_ptr<host::GuiInstance> gui_;
  GuiModuleRecord record_{};
  std::int32_t pins_ = 0;
  std::optional<FormulaForwardingModel> forwarding_;
  std::optional<EditorMathModel> editorMath_;
  std::vector<PinRead> reads_;
  bool fuzzedAnswers_ = false;
  std::optional<std::int32_t> raiseInside_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  host::setRuleViolationHandler([](const std::string& what) { check(false, [&] { return std::string(what); }); });
  library();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  GuiHarness harness(input);
  harness.run();
  return 0;
}
