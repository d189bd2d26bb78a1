// The set of heap blocks obtained while an AllocationCounter was counting
// and not yet given back.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qym::host {

// The blocks obtained while counting and not yet given back, so that only
// their release counts: a block the program obtained while not counting
// (or paused) and gives back while counting is none of the counter's
// business. An open-addressing set in static storage, since the hooks must
// not allocate; beyond its room new blocks are counted but not told apart.
class LiveBlocks {
 public:
  void insert(const void* block) {
    const Lock lock(busy_);
    if (used_ + 1 > kSlots / 2) rebuild();
    if (used_ + 1 > kSlots / 2) return;  // full of live blocks
    for (std::size_t i = slotOf(block);; i = (i + 1) % kSlots) {
      if (table_[i] == kEmpty || table_[i] == kRemoved) {
        if (table_[i] == kEmpty) ++used_;
        table_[i] = reinterpret_cast<std::uintptr_t>(block);
        return;
      }
    }
  }

  // True when `block` was in the set; it is not any more.
  bool erase(const void* block) {
    const Lock lock(busy_);
    for (std::size_t i = slotOf(block);; i = (i + 1) % kSlots) {
      if (table_[i] == kEmpty) return false;
      if (table_[i] == reinterpret_cast<std::uintptr_t>(block)) {
        table_[i] = kRemoved;
        return true;
      }
    }
  }

 private:
  static constexpr std::size_t kSlots = std::size_t{1} << 16;
  static constexpr std::uintptr_t kEmpty = 0, kRemoved = 1;

  struct Lock {
    explicit Lock(std::atomic_flag& flag) : flag_(flag) {
      while (flag_.test_and_set(std::memory_order_acquire)) {
      }
    }
    ~Lock() { flag_.clear(std::memory_order_release); }
    std::atomic_flag& flag_;
  };

  static std::size_t slotOf(const void* block) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(block) >> 4) * 0x9E3779B1U) % kSlots;
  }

  // Drops the removed marks: the live blocks move to the spare table.
  void rebuild() {
    std::uintptr_t* from = table_;
    std::uintptr_t* to = table_ == first_ ? second_ : first_;
    for (std::size_t i = 0; i < kSlots; ++i) to[i] = kEmpty;
    used_ = 0;
    for (std::size_t i = 0; i < kSlots; ++i) {
      if (from[i] == kEmpty || from[i] == kRemoved) continue;
      std::size_t j = slotOf(reinterpret_cast<const void*>(from[i]));
      while (to[j] != kEmpty) j = (j + 1) % kSlots;
      to[j] = from[i];
      ++used_;
    }
    table_ = to;
  }

  std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
  std::uintptr_t first_[kSlots] = {};
  std::uintptr_t second_[kSlots] = {};
  std::uintptr_t* table_ = first_;
  std::size_t used_ = 0;  // slots not empty, removed ones included
};

}  // namespace qym::host
