#include "host/rule_violation.h"

#include <utility>

namespace qym::host {
namespace {

RuleViolationHandler violationHandler;

}  // namespace

void setRuleViolationHandler(RuleViolationHandler handler) { violationHandler = std::move(handler); }

void reportRuleViolation(const std::string& what) {
  if (violationHandler) violationHandler(what);
}

}  // namespace qym::host
