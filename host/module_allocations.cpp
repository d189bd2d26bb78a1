// watchModuleAllocations natively: a module file resolves operator new and
// delete to the program's, which count (allocation_new.cpp).
#include "host/module_allocations.h"

namespace qym::host {

bool watchModuleAllocations(const ModuleLibrary&) { return true; }

const char* allocationHookName() { return "operator new"; }

}  // namespace qym::host
