#include "host/allocation_counter.h"

#include "host/live_blocks.h"

namespace qym::host {
namespace {

// Per thread: plain integers, so that the hooks themselves never allocate.
struct ThreadCounts {
  int counters = 0;
  int pauses = 0;
  int failures = 0;
  std::int64_t allocations = 0;
  std::int64_t releases = 0;
};

thread_local ThreadCounts counts;

bool counting() { return counts.counters > 0 && counts.pauses == 0; }

LiveBlocks liveBlocks;

}  // namespace

namespace detail {

void noteAllocation(void* block) {
  if (block == nullptr || !counting()) return;
  ++counts.allocations;
  liveBlocks.insert(block);
}

void noteRelease(void* block) {
  if (block == nullptr || !counting()) return;
  if (liveBlocks.erase(block)) ++counts.releases;
}

bool allocationFails() { return counts.failures > 0 && counts.pauses == 0; }

}  // namespace detail

using detail::noteAllocation;
using detail::noteRelease;

AllocationCounter::AllocationCounter() : allocationsAtStart_(counts.allocations), releasesAtStart_(counts.releases) {
  ++counts.counters;
}

AllocationCounter::~AllocationCounter() { --counts.counters; }

std::int64_t AllocationCounter::allocations() const { return counts.allocations - allocationsAtStart_; }
std::int64_t AllocationCounter::releases() const { return counts.releases - releasesAtStart_; }

AllocationPause::AllocationPause() { ++counts.pauses; }
AllocationPause::~AllocationPause() { --counts.pauses; }

AllocationFailure::AllocationFailure() { ++counts.failures; }
AllocationFailure::~AllocationFailure() { --counts.failures; }

}  // namespace qym::host
