// watchModuleAllocations on Windows: the module file's import slots for
// msvcrt's allocation functions are pointed at hooks that count and then
// forward to msvcrt.
#include <windows.h>

#include <cstring>
#include <mutex>
#include <set>

#include "host/allocation_counter.h"
#include "host/module_allocations.h"

namespace qym::host {

using detail::allocationFails;
using detail::noteAllocation;
using detail::noteRelease;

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
  if (allocationFails()) return nullptr;
  void* block = originals.malloc(size);
  noteAllocation(block);
  return block;
}

void* __cdecl hookCalloc(std::size_t count, std::size_t size) {
  if (allocationFails()) return nullptr;
  void* block = originals.calloc(count, size);
  noteAllocation(block);
  return block;
}

// A block that moves or is resized is given back and obtained anew; a
// failed realloc (a failing one too) leaves the old block as it was.
void* __cdecl hookRealloc(void* old, std::size_t size) {
  if (size != 0 && allocationFails()) return nullptr;
  void* block = originals.realloc(old, size);
  if (block != nullptr || size == 0) noteRelease(old);
  noteAllocation(block);
  return block;
}

void __cdecl hookFree(void* block) {
  noteRelease(block);
  originals.free(block);
}

void* __cdecl hookAlignedMalloc(std::size_t size, std::size_t alignment) {
  if (allocationFails()) return nullptr;
  void* block = originals.alignedMalloc(size, alignment);
  noteAllocation(block);
  return block;
}

void* __cdecl hookAlignedRealloc(void* old, std::size_t size, std::size_t alignment) {
  if (size != 0 && allocationFails()) return nullptr;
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
  if (originals.malloc != nullptr) return true;
  HMODULE msvcrt = GetModuleHandleA("msvcrt.dll");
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
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      const char* name = reinterpret_cast<const char*>(byName->Name);
      for (const Hook& hook : kHooks) {
        if (std::strcmp(name, hook.name) != 0) continue;
        DWORD oldProtection = 0;
        if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &oldProtection)) {
          break;
        }
        slots->u1.Function = reinterpret_cast<ULONG_PTR>(hook.replacement);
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
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(library.getModulePropertiesEntry()), &module)) {
    return false;
  }
  if (watched.count(module) != 0) return true;
  if (!loadOriginals()) return false;
  if (patchImports(module) == 0) return false;
  watched.insert(module);
  return true;
}

const char* allocationHookName() { return "msvcrt import table"; }

}  // namespace qym::host
