#include "tests/frame/probe_module.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>

#include "frame/dsp_module_base.h"
#include "frame/gui_module_base.h"
#include "frame/module_registration.h"
#include "frame/pin_table.h"

namespace qym::probe {
namespace {

class ProbeModule final : public DspModuleBase {
 public:
  using DspModuleBase::DspModuleBase;

  bool getPinProperties(std::int32_t n, PinProperties* record) override {
    callHost(DspHostOpcode::PinOp4, Described, n);
    const bool described = describeFromTable<ProbeModule>(kPins, n, *this, record);
    if (described && n == static_cast<std::int32_t>(kPins.size()) - 1) {
      if (dropAutoRepeat_) record->flags &= ~PinFlag::AutoRepeat;
      if (lastIsGuiSide_) record->flags |= PinFlag::GuiSide;
    }
    return described;
  }

  void onPinUpdate(DspPin& pin) override { callHost(DspHostOpcode::PinOp4, PinUpdated, pin.index, pin.status); }

  void close() override { callHost(DspHostOpcode::PinOp4, DspClosed); }

  void onHostOp8() override { callHost(DspHostOpcode::PinOp4, HostOp8, getBlockSize(), 0, getSampleRate()); }

  void onHostOp8Value(std::int32_t value) override { callHost(DspHostOpcode::PinOp4, HostOp8Value, value); }

  void onDataEvent(std::int32_t time, std::int32_t param1, std::int16_t lowParam2) override {
    callHost(DspHostOpcode::PinOp4, DataEvent, param1, lowParam2, static_cast<float>(time));
  }

  void onHostOp12(std::int32_t value, std::int32_t index, HostWord) override {
    switch (value) {
      case ScheduleDeferred:
        scheduleCall(index, [](DspModuleBase& self) { self.callHost(DspHostOpcode::PinOp4, DeferredRan); });
        break;
      case InstallSleep:
      case InstallSleepAgain: setProcessFunction({&DspModuleBase::sleepProcess, {0, 0, 0}}); break;
      case InstallCompanions: setProcessFunction({&DspModuleBase::sleepProcess, {1, 2, 3}}); break;
      case ReportPins: reportPins(); break;
      case TransmitOnFloat: {
        DspPin& pin = getPin(4);
        pin.transmitStatus(77, PinStatus::ChangedOnce);
        pin.transmitOp4(5, 6);
        callHost(DspHostOpcode::PinOp4, QueryAnswer, pin.queryOp1() ? 1 : 0);
        break;
      }
      case ReadSampleAtClock: callHost(DspHostOpcode::PinOp4, SampleAtClock, 0, 0, getPin(3).valueAtClock()); break;
      case DropAutoRepeat: dropAutoRepeat_ = true; break;
      case SendEvent: sendEvent(index, HostEventType::DataEvent, 11, 22, 33); break;
      case Throw: throw std::runtime_error("thrown inside a hook");
      case LastIsGuiSideRepeat: lastIsGuiSide_ = true; break;
      case ReadBoundSampleAtClock:
        callHost(DspHostOpcode::PinOp4, SampleAtBoundClock, 0, 0, getPin(5).valueAtClock());
        break;
      default: break;
    }
  }

 private:
  void reportPins() {
    for (std::int32_t k = 0; k < pinCount(); ++k) {
      DspPin& pin = getPin(k);
      if (pin.valueAddress() == nullptr) {
        callHost(DspHostOpcode::PinOp4, PinNull, k);
        continue;
      }
      float asFloat = 0.0F;
      switch (static_cast<PinDataType>(pin.dataType())) {
        case PinDataType::Float: std::memcpy(&asFloat, pin.valueAddress(), sizeof asFloat); break;
        case PinDataType::Int: {
          std::int32_t v;
          std::memcpy(&v, pin.valueAddress(), sizeof v);
          asFloat = static_cast<float>(v);
          break;
        }
        case PinDataType::Enum: {
          std::int16_t v;
          std::memcpy(&v, pin.valueAddress(), sizeof v);
          asFloat = v;
          break;
        }
        case PinDataType::Bool: asFloat = *static_cast<const std::uint8_t*>(pin.valueAddress()); break;
        default:
          // A Voltage pin holds a buffer address; report whether it has one.
          asFloat = *static_cast<float* const*>(pin.valueAddress()) != nullptr ? 1.0F : 0.0F;
          break;
      }
      callHost(DspHostOpcode::PinOp4, PinState, k, pin.status, asFloat);
    }
  }

  std::int32_t gui2dsp = 0;
  float floatMember = 0.0F;
  float repeatMember = 0.0F;
  float* boundBuffer = nullptr;
  bool dropAutoRepeat_ = false;
  bool lastIsGuiSide_ = false;

  using Row = PinTableRow<ProbeModule>;
  static constexpr std::array<Row, 9> kPins{{
      {"GUI 2 DSP", PinDirection::Input, PinDataType::Int, nullptr, nullptr, kGui2DspFlags,
       &memberAddress<&ProbeModule::gui2dsp>},
      {"Gui only", PinDirection::Input, PinDataType::Float, "0", nullptr, PinFlag::GuiSide, nullptr},
      {"Gui only too", PinDirection::Input, PinDataType::Float, "0", nullptr, PinFlag::GuiSide | PinFlag::Host20000,
       nullptr},
      {"Enum", PinDirection::Input, PinDataType::Enum, "0", "zero,one,two,three,four", 0, nullptr},
      {"Bool", PinDirection::Input, PinDataType::Bool, "0", nullptr, 0, nullptr},
      {"Voltage", PinDirection::Input, PinDataType::Voltage, "0", nullptr, 0, nullptr},
      {"Float", PinDirection::Input, PinDataType::Float, "0", nullptr, 0, &memberAddress<&ProbeModule::floatMember>},
      {"Voltage bound", PinDirection::Input, PinDataType::Voltage, "0", nullptr, 0,
       &memberAddress<&ProbeModule::boundBuffer>},
      {"Repeat", PinDirection::Input, PinDataType::Float, "0", nullptr, PinFlag::AutoRepeat,
       &memberAddress<&ProbeModule::repeatMember>},
  }};
};

class ProbeGui final : public GuiModuleBase {
 public:
  using GuiModuleBase::GuiModuleBase;

  void initialise(bool flag) override {
    GuiModuleBase::initialise(flag);
    hostRequest8(GuiInitialised, flag ? 1 : 0, 0);
  }

  void onPinChanged(const GuiPin& pin) override {
    const GuiPin* first = &getPin(2);
    const GuiPin* second = &getPin(0);
    hostRequest8(GuiSharedAccessor, first == second && second->number() == 0 ? 1 : 0, 0);
    hostRequest8(GuiChanged, pin.number(), 0);
    switch (pin.number()) {
      case 0:  // echo "GUI 2 DSP" plus one, which the host carries to the audio side
        setPinInt(0, getPinInt(0) + 1);
        break;
      case 1: {  // float access: pin 2 = 2 * pin 1
        const float v = getPin(1).getFloat();
        getPin(2).setFloat(v * 2.0F);
        break;
      }
      case 3: hostRequest8(GuiClamped, clampListValue(3, 4), 0); break;
      case 6: {  // text access
        const std::string text{getPin(6).getText().view()};
        getPin(6).setText((text + "!").c_str());
        const std::u16string wide{getPin(6).getWideText().view()};
        hostRequest8(GuiWideText, static_cast<std::int32_t>(wide.size()), wide.empty() ? 0 : wide[0]);
        getPin(7).setText("");
        break;
      }
      default: break;
    }
  }

  // Each hook reports its opcode and its arguments in order.
  void onGuiOp2(std::int32_t index, HostWord data) override { hook(2, {index, word(data)}); }
  void onGuiOp3(HostWord data, std::uint32_t bits, std::int32_t index, std::int32_t value) override {
    hook(3, {word(data), static_cast<std::int32_t>(bits), index, value});
  }
  void onGuiOp4(HostWord data, std::uint32_t bits, std::int32_t index, std::int32_t value) override {
    hook(4, {word(data), static_cast<std::int32_t>(bits), index, value});
  }
  void onGuiOp5(HostWord data, std::uint32_t bits, std::int32_t index, std::int32_t value) override {
    hook(5, {word(data), static_cast<std::int32_t>(bits), index, value});
  }
  void onGuiOp6(std::int32_t value, std::int32_t index, HostWord data) override { hook(6, {value, index, word(data)}); }
  void onGuiOp8(HostWord data) override { hook(8, {word(data)}); }
  void onGuiOp9(HostWord data) override { hook(9, {word(data)}); }
  // Answers true only while the Bool pin's host value is set, so that both
  // of the dispatcher's answers can be seen.
  bool onGuiOp10() override {
    hook(10, {});
    return getPinInt(4) != 0;
  }
  void onGuiOp11(std::int32_t index) override { hook(11, {index}); }
  void onGuiOp12(std::int32_t index) override {
    hook(12, {index});
    // Also the text of pin 6 and the three plain host requests.
    hostRequest8(GuiText, static_cast<std::int32_t>(getPin(6).getText().size()), 0);
    hostRequest8(GuiRequest, static_cast<std::int32_t>(hostRequest18(18)), 0);
    hostRequest8(GuiRequest, static_cast<std::int32_t>(hostRequest19(19)), 0);
    hostRequest8(GuiRequest, hostRequest20(20) ? 1 : 0, 0);
  }
  void close() override { hostRequest8(GuiClosed, 0, 0); }

 private:
  static std::int32_t word(HostWord data) { return static_cast<std::int32_t>(data); }
  void hook(std::int32_t opcode, std::initializer_list<std::int32_t> arguments) {
    hostRequest8(GuiHook, opcode, 0);
    for (const std::int32_t argument : arguments) hostRequest8(GuiHookArgument, argument, 0);
  }
};

}  // namespace
}  // namespace qym::probe

const qym::ModuleRegistration qym::kModuleRegistration =
    qym::registerModule<qym::probe::ProbeModule, qym::probe::ProbeGui>("QYM Probe", "Frame probe\nfor tests");
