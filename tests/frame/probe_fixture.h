// Loads the frame probe once per test program and reads its reports.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/dsp_instance.h"
#include "host/module_library.h"
#include "tests/frame/probe_module.h"

namespace qym::probe {

inline const host::ModuleLibrary& probeLibrary() { return host::loadedModule("qym_probe"); }

// The reports with tag `report` among the audio side's opcode 4 calls, or
// the editor side's request 8 calls.
inline std::vector<host::HostCall> reports(const host::Transcript& transcript, std::int32_t report) {
  std::vector<host::HostCall> out;
  for (const host::HostCall& call : transcript.calls()) {
    const bool isReport =
        (call.side == host::Side::Dsp && call.opcode == 4) || (call.side == host::Side::Gui && call.opcode == 8);
    if (isReport && call.index == report) out.push_back(call);
  }
  return out;
}

// The values of the reports with tag `report`.
inline std::vector<std::int32_t> reportedValues(const host::Transcript& transcript, std::int32_t report) {
  std::vector<std::int32_t> out;
  for (const host::HostCall& call : reports(transcript, report)) out.push_back(call.value);
  return out;
}

}  // namespace qym::probe
