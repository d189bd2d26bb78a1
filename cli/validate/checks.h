// The validator's checks, one group per file; rules.cpp names each with
// the rule it enforces.
#pragma once

#include "cli/validate/check_context.h"

namespace qym::cli::checks {

// The file and the descriptor (file_checks.cpp).
void checkExportsPresent(CheckContext& context);
void checkExportsOnly(CheckContext& context);
void checkDescriptor(CheckContext& context);
void checkUnknownRequests(CheckContext& context);
void checkRecords(CheckContext& context);

// Opcodes, events and instances (instance_checks.cpp).
void checkUnknownOpcodes(CheckContext& context);
void checkOutOfRangeUpdates(CheckContext& context);
void checkLifecycle(CheckContext& context);
void checkIsolation(CheckContext& context);
void checkConcurrentInstances(CheckContext& context);

// Pin descriptions and the two numberings (pin_checks.cpp).
void checkDescriptions(CheckContext& context);
void checkNumbering(CheckContext& context);

// Process calls (process_checks.cpp).
void checkWritesEverySample(CheckContext& context);
void checkStaysInBlock(CheckContext& context);
void checkInputsUnchanged(CheckContext& context);
void checkNoAllocation(CheckContext& context);
void checkSleepKeepsConstant(CheckContext& context);
void checkInPlace(CheckContext& context);
void checkSlicing(CheckContext& context);
void checkRates(CheckContext& context);
void checkParameterChanges(CheckContext& context);

// Special values and the x87 precision (value_checks.cpp).
void checkSpecialValues(CheckContext& context);
void checkPrecisionIndependent(CheckContext& context);

}  // namespace qym::cli::checks
