#include "host/host_callback.h"

#include <unordered_map>
#include <variant>

#include "host/allocation_counter.h"
#include "host/dsp_instance.h"
#include "host/gui_instance.h"
#include "host/rule_violation.h"

namespace qym::host {
namespace {

using Owner = std::variant<DspInstance*, GuiInstance*>;

std::unordered_map<const void*, Owner>& owners() {
  static std::unordered_map<const void*, Owner> map;
  return map;
}

int unknownCalls = 0;

}  // namespace

void registerRecord(const void* record, DspInstance* dsp) { owners()[record] = dsp; }
void registerRecord(const void* record, GuiInstance* gui) { owners()[record] = gui; }
void unregisterRecord(const void* record) { owners().erase(record); }
int unknownRecordCalls() { return unknownCalls; }

HostWord QYM_CALL hostCallback(void* record, std::int32_t opcode, std::int32_t index,
                               std::int32_t value, HostWord data, float fvalue) {
  const auto found = owners().find(record);
  if (found == owners().end()) {
    // Construction makes no host call, and a module passes its own record.
    ++unknownCalls;
    reportRuleViolation("a module called the host with a record the host did not hand it");
    return 0;
  }
  // What the host allocates to answer is not the module's allocation.
  const AllocationPause hostWork;
  // Nothing thrown on the host's side may unwind through a module.
  try {
    return std::visit([&](auto* owner) { return owner->answer(opcode, index, value, data, fvalue); },
                      found->second);
  } catch (...) {
    return 0;
  }
}

}  // namespace qym::host
