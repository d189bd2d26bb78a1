#include "host/host_callback.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <variant>

#include "host/allocation_counter.h"
#include "host/dsp_instance.h"
#include "host/fpu_environment.h"
#include "host/gui_instance.h"
#include "host/rule_violation.h"

namespace qym::host {
namespace {

using Owner = std::variant<DspInstance*, GuiInstance*>;

// Threads may each drive instances of their own: the map is shared, the
// instances are not. The lock covers the look-up only, never the answer,
// which may call into the module again.
std::mutex ownersLock;

std::unordered_map<const void*, Owner>& owners() {
  static std::unordered_map<const void*, Owner> map;
  return map;
}

std::atomic<int> unknownCalls{0};

std::optional<Owner> ownerOf(const void* record) {
  const std::lock_guard lock(ownersLock);
  const auto found = owners().find(record);
  if (found == owners().end()) return std::nullopt;
  return found->second;
}

void forget(const void* record, Owner owner) {
  const std::lock_guard lock(ownersLock);
  const auto found = owners().find(record);
  if (found != owners().end() && found->second == owner) owners().erase(found);
}

}  // namespace

void registerRecord(const void* record, DspInstance* dsp) {
  const std::lock_guard lock(ownersLock);
  owners()[record] = dsp;
}
void registerRecord(const void* record, GuiInstance* gui) {
  const std::lock_guard lock(ownersLock);
  owners()[record] = gui;
}
void unregisterRecord(const void* record, DspInstance* dsp) { forget(record, dsp); }
void unregisterRecord(const void* record, GuiInstance* gui) { forget(record, gui); }
int unknownRecordCalls() { return unknownCalls.load(); }

HostWord QYM_CALL hostCallback(void* record, std::int32_t opcode, std::int32_t index, std::int32_t value, HostWord data,
                               float fvalue) {
  const std::optional<Owner> owner = ownerOf(record);
  if (!owner) {
    // Construction makes no host call, and a module passes its own record.
    ++unknownCalls;
    reportRuleViolation("a module called the host with a record the host did not hand it");
    return 0;
  }
  // The host's code runs in the environment the host called the module with.
  checkHostCallControl();
  // What the host allocates to answer is not the module's allocation.
  const AllocationPause hostWork;
  // Nothing thrown on the host's side may unwind through a module.
  try {
    return std::visit([&](auto* owner) { return owner->answer(opcode, index, value, data, fvalue); }, *owner);
  } catch (...) {
    return 0;
  }
}

}  // namespace qym::host
