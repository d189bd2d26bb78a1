// What our host does when a module breaks a rule that the host checks on
// every call: it returned with the FPU control state changed
// (host/fpu_environment.h), or it called the host with a record the host
// never handed it (host/host_callback.h). Tests install a handler that
// fails the running test; the validator reports a finding.
#pragma once

#include <functional>
#include <string>

namespace qym::host {

using RuleViolationHandler = std::function<void(const std::string& what)>;
void setRuleViolationHandler(RuleViolationHandler handler);
// Passes `what` to the handler, if one is installed.
void reportRuleViolation(const std::string& what);

}  // namespace qym::host
