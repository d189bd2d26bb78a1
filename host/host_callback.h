// The one callback our host hands to every instance it creates. It finds the
// instance's host side by the record address the module passes.
#pragma once

#include "frame/abi.h"

namespace qym::host {

class DspInstance;
class GuiInstance;

HostWord QYM_CALL hostCallback(void* record, std::int32_t opcode, std::int32_t index, std::int32_t value, HostWord data,
                               float fvalue);

void registerRecord(const void* record, DspInstance* dsp);
void registerRecord(const void* record, GuiInstance* gui);
// Forgets `record` if it still names `owner`: once an instance is destroyed
// its memory, record included, may already belong to an instance another
// thread has just made and registered.
void unregisterRecord(const void* record, DspInstance* dsp);
void unregisterRecord(const void* record, GuiInstance* gui);
// Calls that named no record the host knows of (a module must pass its own).
int unknownRecordCalls();

}  // namespace qym::host
