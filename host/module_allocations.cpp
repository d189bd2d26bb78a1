// watchModuleAllocations natively. A module file resolves operator new and
// delete to the program's, which count (allocation_new.cpp); its direct
// calls of the C library's allocation functions go through the file's own
// global offset table, whose slots for them are pointed at hooks that count
// and then call the C library. Only that file's calls are seen: the program
// and the other libraries keep their own slots.
#include "host/module_allocations.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <malloc.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/allocation_counter.h"

namespace qym::host {

using detail::noteAllocation;
using detail::noteRelease;

namespace {

void* hookMalloc(std::size_t size) {
  void* block = std::malloc(size);
  noteAllocation(block);
  return block;
}

void* hookCalloc(std::size_t count, std::size_t size) {
  void* block = std::calloc(count, size);
  noteAllocation(block);
  return block;
}

// A block that moves or is resized is given back and obtained anew; a
// failed realloc leaves the old block as it was.
// (The old block is noted by its address, kept as a number: the compiler
// would take noting a given-back pointer for a use of it.)
void* hookRealloc(void* old, std::size_t size) {
  const volatile std::uintptr_t oldAddress = reinterpret_cast<std::uintptr_t>(old);
  void* block = std::realloc(old, size);
  if (block != nullptr || size == 0) noteRelease(reinterpret_cast<void*>(oldAddress));
  noteAllocation(block);
  return block;
}

void* hookReallocarray(void* old, std::size_t count, std::size_t size) {
  const volatile std::uintptr_t oldAddress = reinterpret_cast<std::uintptr_t>(old);
  void* block = reallocarray(old, count, size);
  if (block != nullptr) noteRelease(reinterpret_cast<void*>(oldAddress));
  noteAllocation(block);
  return block;
}

void hookFree(void* block) {
  noteRelease(block);
  std::free(block);
}

int hookPosixMemalign(void** block, std::size_t alignment, std::size_t size) {
  const int failed = posix_memalign(block, alignment, size);
  if (failed == 0) noteAllocation(*block);
  return failed;
}

void* hookAlignedAlloc(std::size_t alignment, std::size_t size) {
  void* block = std::aligned_alloc(alignment, size);
  noteAllocation(block);
  return block;
}

void* hookMemalign(std::size_t alignment, std::size_t size) {
  void* block = memalign(alignment, size);
  noteAllocation(block);
  return block;
}

struct Hook {
  const char* name;
  void* replacement;
};

const Hook kHooks[] = {
    {"malloc", reinterpret_cast<void*>(&hookMalloc)},
    {"calloc", reinterpret_cast<void*>(&hookCalloc)},
    {"realloc", reinterpret_cast<void*>(&hookRealloc)},
    {"reallocarray", reinterpret_cast<void*>(&hookReallocarray)},
    {"free", reinterpret_cast<void*>(&hookFree)},
    {"posix_memalign", reinterpret_cast<void*>(&hookPosixMemalign)},
    {"aligned_alloc", reinterpret_cast<void*>(&hookAlignedAlloc)},
    {"memalign", reinterpret_cast<void*>(&hookMemalign)},
};

const Hook* hookFor(const char* name) {
  for (const Hook& hook : kHooks) {
    if (std::strcmp(name, hook.name) == 0) return &hook;
  }
  return nullptr;
}

#if defined(__x86_64__)
using Relocation = ElfW(Rela);
constexpr ElfW(Sxword) kRelocationTable = DT_RELA, kRelocationTableSize = DT_RELASZ;
constexpr unsigned kSlotTypes[] = {R_X86_64_JUMP_SLOT, R_X86_64_GLOB_DAT};
#elif defined(__i386__)
using Relocation = ElfW(Rel);
constexpr ElfW(Sxword) kRelocationTable = DT_REL, kRelocationTableSize = DT_RELSZ;
constexpr unsigned kSlotTypes[] = {R_386_JMP_SLOT, R_386_GLOB_DAT};
#else
#error "the allocation hooks know the relocations of x86-64 and i386 only"
#endif

#if defined(__x86_64__)
unsigned relocationType(const Relocation& r) { return ELF64_R_TYPE(r.r_info); }
std::size_t relocationSymbol(const Relocation& r) { return ELF64_R_SYM(r.r_info); }
#else
unsigned relocationType(const Relocation& r) { return ELF32_R_TYPE(r.r_info); }
std::size_t relocationSymbol(const Relocation& r) { return ELF32_R_SYM(r.r_info); }
#endif

// What the dynamic section and the program headers tell of one loaded file.
struct LoadedFile {
  ElfW(Addr) base = 0;
  const ElfW(Sym) * symbols = nullptr;
  const char* names = nullptr;
  const Relocation* pltRelocations = nullptr;
  std::size_t pltBytes = 0;
  const Relocation* relocations = nullptr;
  std::size_t relocationBytes = 0;
  // The part made read-only after relocation (RELRO), to be made so again.
  ElfW(Addr) relroStart = 0, relroEnd = 0;
};

// The loader rewrites most address entries of the dynamic section to
// addresses in memory; an entry still below the load address is an offset.
template <class T>
const T* address(const LoadedFile& file, ElfW(Addr) value) {
  return reinterpret_cast<const T*>(value < file.base ? value + file.base : value);
}

struct RelroSearch {
  const char* name;
  ElfW(Addr) base;
  LoadedFile* file;
};

int findRelro(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<RelroSearch*>(data);
  if (info->dlpi_addr != search->base || std::strcmp(info->dlpi_name, search->name) != 0) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_GNU_RELRO) continue;
    search->file->relroStart = info->dlpi_addr + header.p_vaddr;
    search->file->relroEnd = search->file->relroStart + header.p_memsz;
  }
  return 1;
}

bool describe(const link_map& map, LoadedFile& file) {
  file.base = map.l_addr;
  ElfW(Sxword) pltKind = 0;
  for (const ElfW(Dyn)* entry = map.l_ld; entry->d_tag != DT_NULL; ++entry) {
    const ElfW(Addr) value = entry->d_un.d_ptr;
    switch (entry->d_tag) {
      case DT_SYMTAB: file.symbols = address<ElfW(Sym)>(file, value); break;
      case DT_STRTAB: file.names = address<char>(file, value); break;
      case DT_JMPREL: file.pltRelocations = address<Relocation>(file, value); break;
      case DT_PLTRELSZ: file.pltBytes = entry->d_un.d_val; break;
      case DT_PLTREL: pltKind = static_cast<ElfW(Sxword)>(entry->d_un.d_val); break;
      default:
        if (entry->d_tag == kRelocationTable) file.relocations = address<Relocation>(file, value);
        if (entry->d_tag == kRelocationTableSize) file.relocationBytes = entry->d_un.d_val;
    }
  }
  if (file.pltRelocations != nullptr && pltKind != kRelocationTable) file.pltRelocations = nullptr;
  RelroSearch search{map.l_name, map.l_addr, &file};
  dl_iterate_phdr(&findRelro, &search);
  return file.symbols != nullptr && file.names != nullptr;
}

// Points `slot` at `replacement`, opening a read-only page for the write.
bool patchSlot(const LoadedFile& file, void** slot, void* replacement) {
  if (*slot == replacement) return true;
  const auto at = reinterpret_cast<ElfW(Addr)>(slot);
  const bool readOnly = at >= file.relroStart && at < file.relroEnd;
  const auto page = static_cast<ElfW(Addr)>(sysconf(_SC_PAGESIZE));
  void* start = reinterpret_cast<void*>(at & ~(page - 1));
  const std::size_t length = (at + sizeof(void*) - (at & ~(page - 1)) + page - 1) & ~(page - 1);
  if (readOnly && mprotect(start, length, PROT_READ | PROT_WRITE) != 0) return false;
  *slot = replacement;
  if (readOnly) mprotect(start, length, PROT_READ);
  return true;
}

int patchTable(const LoadedFile& file, const Relocation* table, std::size_t bytes) {
  if (table == nullptr) return 0;
  int patched = 0;
  for (std::size_t i = 0; i < bytes / sizeof(Relocation); ++i) {
    const Relocation& relocation = table[i];
    const unsigned type = relocationType(relocation);
    if (type != kSlotTypes[0] && type != kSlotTypes[1]) continue;
    const std::size_t symbol = relocationSymbol(relocation);
    if (symbol == 0) continue;
    const ElfW(Sym)& entry = file.symbols[symbol];
    // Only what the file imports: a definition of its own is its business.
    if (entry.st_shndx != SHN_UNDEF) continue;
    const Hook* hook = hookFor(file.names + entry.st_name);
    if (hook == nullptr) continue;
    auto** slot = reinterpret_cast<void**>(file.base + relocation.r_offset);
    if (patchSlot(file, slot, hook->replacement)) ++patched;
  }
  return patched;
}

}  // namespace

bool watchModuleAllocations(const ModuleLibrary& library) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(library.getModulePropertiesEntry()), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    return true;  // its operator new and delete are still seen
  }
  LoadedFile file;
  if (!describe(*map, file)) return true;
  // Patching again is harmless: a slot that holds its hook is left alone.
  patchTable(file, file.pltRelocations, file.pltBytes);
  patchTable(file, file.relocations, file.relocationBytes);
  return true;
}

const char* allocationHookName() { return "operator new and the module's C allocation imports"; }

}  // namespace qym::host
