// Counts the heap allocations a module makes, so that a test or the
// validator can require that a call (a process call above all) allocates
// nothing and that an instance's life leaves the heap as it found it.
//
// How a module's allocations are caught:
//  - Natively, the library qym_allocation_hooks replaces the program's global
//    operator new and delete (every form); a program that counts links it. A
//    module file resolves them to the program's, so its C++ allocations are
//    seen. Its direct calls of malloc, calloc, realloc, reallocarray, free,
//    posix_memalign, aligned_alloc and memalign are seen once
//    `watchModuleAllocations` has pointed the file's global offset table
//    slots for them at hooks here.
//  - On Windows a module carries its own static C++ runtime, whose operator
//    new calls msvcrt's malloc. `watchModuleAllocations`
//    (host/module_allocations.h) patches the module file's import address
//    table so that its calls of malloc, calloc,
//    realloc, free, _aligned_malloc, _aligned_realloc and _aligned_free come
//    here first. Only that file's calls are counted.
//
// Counting is per thread and happens only while an AllocationCounter lives
// on that thread. Natively the program's own allocations on that thread
// count too: keep host-side work out of the counted scope or wrap it in an
// AllocationPause (our host's callback pauses counting while it answers a
// module, so what the host does for a module's call is not the module's).
//
// Typical use:
//   auto library = ModuleLibrary::load(modulePath("qym_math_v"));
//   watchModuleAllocations(*library);          // once per loaded file
//   ...
//   AllocationCounter counter;
//   dsp.process(0, 256);
//   EXPECT_EQ(counter.allocations(), 0);
#pragma once

#include <cstdint>

namespace qym::host {

// Counts allocations and releases made on the constructing thread from
// construction on. Counters may nest; each sees every allocation of its
// lifetime. Must be destroyed on the thread that made it, in reverse order.
class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  // Blocks obtained: new, malloc, calloc, realloc. A realloc that moves or
  // resizes a block counts as one release and one allocation.
  std::int64_t allocations() const;
  // Blocks given back (delete, free, realloc) that were obtained while some
  // counter on this or another thread was counting; giving back an older
  // block, or one obtained in a pause, does not count. Up to 32768 blocks
  // obtained and still held are told apart; past that, further blocks count
  // as allocations only.
  std::int64_t releases() const;
  // allocations() - releases(): what is still held of what was counted.
  std::int64_t outstanding() const { return allocations() - releases(); }

 private:
  std::int64_t allocationsAtStart_;
  std::int64_t releasesAtStart_;
};

// Nothing allocated or released on this thread counts while a pause lives.
class AllocationPause {
 public:
  AllocationPause();
  ~AllocationPause();
  AllocationPause(const AllocationPause&) = delete;
  AllocationPause& operator=(const AllocationPause&) = delete;
};

// While one lives on a thread, every allocation the hooks see on that thread
// fails, outside pauses: natively every operator new of the program on the
// thread answers null (the nothrow forms) or throws std::bad_alloc, on
// Windows the watched module files' malloc, calloc, realloc and aligned
// calls answer null. A test makes a module's allocations fail with it and
// keeps its own work outside the scope (our host's callback pauses). Nests.
class AllocationFailure {
 public:
  AllocationFailure();
  ~AllocationFailure();
  AllocationFailure(const AllocationFailure&) = delete;
  AllocationFailure& operator=(const AllocationFailure&) = delete;
};

namespace detail {
// The hooks report here.
void noteAllocation(void* block);  // null: nothing
void noteRelease(void* block);
// True when the hooks are to answer this thread's allocation with a failure.
bool allocationFails();
}  // namespace detail

}  // namespace qym::host
