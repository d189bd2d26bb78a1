// Making a loaded module file's allocations visible to AllocationCounter
// (host/allocation_counter.h): natively there is nothing to do
// (module_allocations.cpp), on Windows the file's import table is patched
// (import_table_patch.cpp).
#pragma once

#include "host/module_library.h"

namespace qym::host {

// Makes the module file's allocations countable; true when they will be
// seen. Natively there is nothing to patch and the answer is true. On
// Windows it patches the file's imports once (again for the same file does
// nothing); false when the file imports none of the functions above from
// msvcrt.dll (then it cannot allocate through them either). The patch stays
// for as long as the file is loaded.
bool watchModuleAllocations(const ModuleLibrary& library);

// How this build catches allocations, for reports ("operator new", "msvcrt
// import table").
const char* allocationHookName();

}  // namespace qym::host
