// A test-only module that exercises the frame: every hook it receives is
// reported back to the host as a call the transcript shows, so that tests
// see the frame's behaviour through the binary interface alone.
//
// Audio side: reports are host opcode 4 with `index` = a ProbeReport tag.
// Editor side: reports are host request 8 with `index` = a ProbeReport tag.
#pragma once

#include <cstdint>

namespace qym::probe {

enum ProbeReport : std::int32_t {
  Described = 1000,           // value = the description number asked for
  PinUpdated = 1001,          // value = DSP index, data = status during onPinUpdate
  DataEvent = 1002,           // value = param1, data = low 16 bits of param2, fvalue = time
  HostOp8 = 1003,             // fvalue = sample rate, value = block size
  HostOp8Value = 1004,        // value = the opcode's index
  DeferredRan = 1005,         // the queued operation ran
  PinState = 1006,            // value = DSP index, data = status, fvalue = value (Float) or the
                              // integer read at the pin's value address (other types)
  QueryAnswer = 1007,         // value = queryOp1's answer
  SampleAtClock = 1008,       // fvalue = valueAtClock of the first Voltage pin
  PinNull = 1009,             // value = DSP index whose value address is null
  SampleAtBoundClock = 1010,  // fvalue = valueAtClock of the member-bound Voltage pin
  DspClosed = 1011,

  GuiInitialised = 2000,     // value = the flag
  GuiChanged = 2001,         // value = the changed pin's number after a getPin call
  GuiSharedAccessor = 2002,  // value = 1 if getPin(2) and getPin(0) are one record addressing pin 0
  GuiWideText = 2003,        // value = length of getWideText, data = its first unit or 0
  GuiClamped = 2004,         // value = clampListValue(3, 4)
  GuiHook = 2005,            // value = the hook's GUI opcode; the hook's arguments follow in
                             // reports GuiHookArgument (value = each argument in order)
  GuiHookArgument = 2006,
  GuiClosed = 2007,
  GuiText = 2008,     // value = length of getText
  GuiRequest = 2009,  // value = the answers of requests 18, 19 and 20, in that order
};

// Commands a test sends through dispatcher opcode 12 (`value`).
enum ProbeCommand : std::int32_t {
  ScheduleDeferred = 1,         // scheduleCall(index, the reporting operation)
  InstallSleep = 2,             // setProcessFunction(sleepProcess)
  InstallSleepAgain = 3,        // the same slot again
  InstallCompanions = 4,        // sleepProcess with companion words {1, 2, 3}
  ReportPins = 5,               // one PinState report per DSP pin
  TransmitOnFloat = 6,          // transmitStatus(77, ChangedOnce), transmitOp4(5, 6), queryOp1 on DSP pin 4
  ReadSampleAtClock = 7,        // SampleAtClock report
  DropAutoRepeat = 8,           // describe the last pin without AutoRepeat from now on
  SendEvent = 9,                // sendEvent(index, DataEvent, 11, 22, 33)
  Throw = 10,                   // throws out of the hook
  LastIsGuiSideRepeat = 11,     // describe the last pin as GuiSide with AutoRepeat from now on
  ReadBoundSampleAtClock = 12,  // SampleAtBoundClock report
};

}  // namespace qym::probe
