// Making a loaded module file's allocations visible to AllocationCounter
// (host/allocation_counter.h): natively the file's global offset table slots
// for the C allocation functions are patched (module_allocations.cpp), on
// Windows its import table (import_table_patch.cpp).
#pragma once

#include "host/module_library.h"

namespace qym::host {

// Makes the module file's allocations countable; true when they will be
// seen. Natively the answer is true (operator new is seen in any case);
// patching the same file again does nothing. On
// Windows it patches the file's imports once (again for the same file does
// nothing); false when the file imports none of the functions above from
// msvcrt.dll (then it cannot allocate through them either). The patch stays
// for as long as the file is loaded.
bool watchModuleAllocations(const ModuleLibrary& library);

// How this build catches allocations, for reports ("operator new", "msvcrt
// import table").
const char* allocationHookName();

}  // namespace qym::host
