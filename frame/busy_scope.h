// An instance's busy flag, set for the length of a scope. The host may call
// an instance again from inside one of the instance's own host calls; a hook
// that runs then (an `initialise` re-entered from a pin write, say) opens a
// scope of its own, and leaving it puts back the flag as the outer scope set
// it instead of clearing it under the outer hook's feet.
#pragma once

namespace qym {

class BusyScope {
 public:
  explicit BusyScope(bool& flag) : flag_(flag), outer_(flag) { flag_ = true; }
  ~BusyScope() { flag_ = outer_; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bool& flag_;
  bool outer_;
};

}  // namespace qym
