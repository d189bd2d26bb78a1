/*
 * Counts heap blocks obtained and given back on a thread, and on Windows also redirects a module's
 * msvcrt heap calls so that they are counted. Reports go through noteAllocation and noteRelease,
 * which raise the thread's totals only while a counter lives there unpaused; an AllocationCounter
 * answers with the growth since its start. The set of live blocks is shared by all threads under a
 * spin lock. On Windows watchModuleAllocations finds the module, looks up msvcrt's functions and
 * only then rewrites the import slots, since a hook forwards through those pointers from its first
 * call.
 */
#include "host/allocation_guard.h"

#include <atomic>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include <cstring>
#include <mutex>
#include <set>
#endif

namespace qym::host {
namespace {

// Per thread: plain integers, so that the hooks themselves never allocate.
struct ThreadCounts {
  int counters = 0;
  int pauses = 0;
  // The totals are not reset, so nested counters need just a start value: one begun at 3
  // allocations reads 2 once the total is 5.
  std::int64_t allocations = 0;
  std::int64_t releases = 0;
};

thread_local ThreadCounts counts;

// Pauses are counted, not flagged, so after nested pauses counting resumes only when the last one
// ends.
bool counting() { return counts.counters > 0 && counts.pauses == 0; }

// The blocks obtained while counting and not yet given back, so that only
// their release counts: a block the program obtained while not counting
// (or paused) and gives back while counting is none of the counter's
// business. An open-addressing set in static storage, since the hooks must
// not allocate; beyond its room new blocks are counted but not told apart.
class LiveBlocks {
 public:
  void insert(const void* block) {
    const Lock lock(busy_);
    // At most half of the slots may be in use, which leaves empty ones to end every probe. At
    // 32768 used slots the removed marks are dropped first; if all 32768 hold live blocks, the new
    // one is left out.
    if (used_ + 1 > kSlots / 2) rebuild();
    if (used_ + 1 > kSlots / 2) return;  // full of live blocks
    for (std::size_t i = slotOf(block);; i = (i + 1) % kSlots) {
      if (table_[i] == kEmpty || table_[i] == kRemoved) {
        // A removed slot is already part of used_, so reusing it leaves the count as it is.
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
      // An empty slot ends the search, because insert would have taken it before probing further.
      if (table_[i] == kEmpty) return false;
      if (table_[i] == reinterpret_cast<std::uintptr_t>(block)) {
        // Marking the slot empty instead would cut the probe path to blocks that were placed
        // beyond it.
        table_[i] = kRemoved;
        return true;
      }
    }
  }

 private:
  static constexpr std::size_t kSlots = std::size_t{1} << 16;
  // Neither mark can be mistaken for a block: null is filtered out before insert, and an
  // allocator's aligned addresses are never 1.
  static constexpr std::uintptr_t kEmpty = 0, kRemoved = 1;

  struct Lock {
    explicit Lock(std::atomic_flag& flag) : flag_(flag) {
      // Waits by spinning, which allocates nothing and so may run inside an allocation hook.
      while (flag_.test_and_set(std::memory_order_acquire)) {
      }
    }
    ~Lock() { flag_.clear(std::memory_order_release); }
    std::atomic_flag& flag_;
  };

  static std::size_t slotOf(const void* block) {
    // The low four bits are dropped because they are usually zero in a heap address. For example,
    // 0x10 gives 1 * 0x9E3779B1, whose remainder is 0x79B1, slot 31153; the neighbour 0x20 lands
    // far away in slot 62306.
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(block) >> 4) * 0x9E3779B1U) % kSlots;
  }

  // Drops the removed marks: the live blocks move to the spare table.
  void rebuild() {
    // Runs under the lock insert holds; taking it again here would spin for ever.
    std::uintptr_t* from = table_;
    std::uintptr_t* to = table_ == first_ ? second_ : first_;
    // The spare table may still hold the blocks of an earlier rebuild.
    for (std::size_t i = 0; i < kSlots; ++i) to[i] = kEmpty;
    used_ = 0;
    for (std::size_t i = 0; i < kSlots; ++i) {
      if (from[i] == kEmpty || from[i] == kRemoved) continue;
      // Slots depend on what was placed before, so each block is probed for anew instead of
      // keeping its old index.
      std::size_t j = slotOf(reinterpret_cast<const void*>(from[i]));
      while (to[j] != kEmpty) j = (j + 1) % kSlots;
      to[j] = from[i];
      ++used_;
    }
    table_ = to;
  }

  std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
  // Each table takes 512 KiB where pointers have 64 bits.
  std::uintptr_t first_[kSlots] = {};
  std::uintptr_t second_[kSlots] = {};
  std::uintptr_t* table_ = first_;
  std::size_t used_ = 0;  // slots not empty, removed ones included
};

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
  // The release goes to the thread that gives the block back. If one counting thread obtains a
  // block and another frees it, the first still reads 1 outstanding and the second reads -1.
  if (liveBlocks.erase(block)) ++counts.releases;
}

}  // namespace detail

using detail::noteAllocation;
using detail::noteRelease;

AllocationCounter::AllocationCounter()
    : allocationsAtStart_(counts.allocations), releasesAtStart_(counts.releases) {
  ++counts.counters;
}

AllocationCounter::~AllocationCounter() { --counts.counters; }

std::int64_t AllocationCounter::allocations() const { return counts.allocations - allocationsAtStart_; }
std::int64_t AllocationCounter::releases() const { return counts.releases - releasesAtStart_; }

AllocationPause::AllocationPause() { ++counts.pauses; }
AllocationPause::~AllocationPause() { --counts.pauses; }

#ifdef _WIN32

namespace {

using MallocFunction = void*(__cdecl*)(std::size_t);
using CallocFunction = void*(__cdecl*)(std::size_t, std::size_t);
using ReallocFunction = void*(__cdecl*)(void*, std::size_t);
using FreeFunction = void(__cdecl*)(void*);
using AlignedMallocFunction = void*(__cdecl*)(std::size_t, std::size_t);
using AlignedReallocFunction = void*(__cdecl*)(void*, std::size_t, std::size_t);

// msvcrt's own functions, which the hooks forward to.
struct Originals {
  MallocFunction malloc = nullptr;
  CallocFunction calloc = nullptr;
  ReallocFunction realloc = nullptr;
  FreeFunction free = nullptr;
  AlignedMallocFunction alignedMalloc = nullptr;
  AlignedReallocFunction alignedRealloc = nullptr;
  FreeFunction alignedFree = nullptr;
};

Originals originals;

void* __cdecl hookMalloc(std::size_t size) {
  // This pointer comes from msvcrt's exports, not from the patched import slot, so the call does
  // not come back here.
  void* block = originals.malloc(size);
  noteAllocation(block);
  return block;
}

void* __cdecl hookCalloc(std::size_t count, std::size_t size) {
  void* block = originals.calloc(count, size);
  noteAllocation(block);
  return block;
}

// A block that moves or is resized is given back and obtained anew; a
// failed realloc leaves the old block as it was.
void* __cdecl hookRealloc(void* old, std::size_t size) {
  void* block = originals.realloc(old, size);
  // With size 0 msvcrt frees the old block and answers null, which counts as one release and no
  // allocation. A null old block is the reverse: noteRelease ignores it and only the new block
  // counts.
  if (block != nullptr || size == 0) noteRelease(old);
  noteAllocation(block);
  return block;
}

void __cdecl hookFree(void* block) {
  // Reported before the block is freed: afterwards another thread could obtain the same address
  // and record it, and this release would take out that entry.
  noteRelease(block);
  originals.free(block);
}

void* __cdecl hookAlignedMalloc(std::size_t size, std::size_t alignment) {
  void* block = originals.alignedMalloc(size, alignment);
  noteAllocation(block);
  return block;
}

void* __cdecl hookAlignedRealloc(void* old, std::size_t size, std::size_t alignment) {
  void* block = originals.alignedRealloc(old, size, alignment);
  if (block != nullptr || size == 0) noteRelease(old);
  noteAllocation(block);
  return block;
}

void __cdecl hookAlignedFree(void* block) {
  noteRelease(block);
  originals.alignedFree(block);
}

struct Hook {
  const char* name;
  void* replacement;
};

// The names are compared exactly with those in the import table. A patched call jumps straight to
// the replacement, so its parameters and calling convention must be those of the function it
// stands in for.
const Hook kHooks[] = {
    {"malloc", reinterpret_cast<void*>(&hookMalloc)},
    {"calloc", reinterpret_cast<void*>(&hookCalloc)},
    {"realloc", reinterpret_cast<void*>(&hookRealloc)},
    {"free", reinterpret_cast<void*>(&hookFree)},
    {"_aligned_malloc", reinterpret_cast<void*>(&hookAlignedMalloc)},
    {"_aligned_realloc", reinterpret_cast<void*>(&hookAlignedRealloc)},
    {"_aligned_free", reinterpret_cast<void*>(&hookAlignedFree)},
};

bool loadOriginals() {
  // The pointers are filled in once; the caller's mutex keeps two threads from doing it together.
  if (originals.malloc != nullptr) return true;
  HMODULE msvcrt = GetModuleHandleA("msvcrt.dll");
  // The reference this takes is not given back, so the looked-up functions stay loaded.
  if (msvcrt == nullptr) msvcrt = LoadLibraryA("msvcrt.dll");
  if (msvcrt == nullptr) return false;
  auto find = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(msvcrt, name)); };
  originals.malloc = reinterpret_cast<MallocFunction>(find("malloc"));
  originals.calloc = reinterpret_cast<CallocFunction>(find("calloc"));
  originals.realloc = reinterpret_cast<ReallocFunction>(find("realloc"));
  originals.free = reinterpret_cast<FreeFunction>(find("free"));
  originals.alignedMalloc = reinterpret_cast<AlignedMallocFunction>(find("_aligned_malloc"));
  originals.alignedRealloc = reinterpret_cast<AlignedReallocFunction>(find("_aligned_realloc"));
  originals.alignedFree = reinterpret_cast<FreeFunction>(find("_aligned_free"));
  return originals.malloc != nullptr && originals.free != nullptr;
}

// Replaces the module's import slots for the hooked functions; the number
// of slots patched.
int patchImports(HMODULE module) {
  // A module handle is the address the file is mapped at, and the offsets in its headers count
  // from there.
  auto* base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return 0;
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return 0;
  int patched = 0;
  for (auto* descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       descriptor->Name != 0; ++descriptor) {
    const char* dll = reinterpret_cast<const char*>(base + descriptor->Name);
    if (_stricmp(dll, "msvcrt.dll") != 0) continue;
    // The name table tells which function each import slot holds; without
    // it the slots cannot be told apart.
    if (descriptor->OriginalFirstThunk == 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
    // The two arrays run in parallel: entry i of names describes the function whose address is in
    // entry i of slots. The loader overwrote only the latter.
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal carries no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      const char* name = reinterpret_cast<const char*>(byName->Name);
      for (const Hook& hook : kHooks) {
        if (std::strcmp(name, hook.name) != 0) continue;
        DWORD oldProtection = 0;
        // Import slots may lie in read-only memory. If the page cannot be made writable, this slot
        // keeps its function and the search goes on with the next.
        if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &oldProtection)) {
          break;
        }
        slots->u1.Function = reinterpret_cast<ULONG_PTR>(hook.replacement);
        // VirtualProtect demands a place for the previous protection even when restoring, so the
        // variable serves twice.
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, oldProtection, &oldProtection);
        ++patched;
        break;
      }
    }
  }
  return patched;
}

}  // namespace

bool watchModuleAllocations(const ModuleLibrary& library) {
  static std::mutex mutex;
  static std::set<HMODULE> watched;
  const std::lock_guard lock(mutex);
  HMODULE module = nullptr;
  // Any address inside the module identifies it, here that of an entry function. The reference
  // count stays unchanged, so the handle need not be freed.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(library.getModulePropertiesEntry()), &module)) {
    return false;
  }
  if (watched.count(module) != 0) return true;
  if (!loadOriginals()) return false;
  // A module without a patched slot is not remembered, so a later call tries again.
  if (patchImports(module) == 0) return false;
  watched.insert(module);
  return true;
}

const char* allocationHookName() { return "msvcrt import table"; }


#else

bool watchModuleAllocations(const ModuleLibrary&) { return true; }

const char* allocationHookName() { return "operator new"; }

#endif

}  // namespace qym::host

