// Nothing that goes wrong inside a module may unwind into the host: every
// export and entry runs its body through `guardBoundary`.
//
// Module code is built without exceptions: an allocation uses the nothrow
// forms and a null result takes the documented way (no instance, no pins,
// an empty text), and the build checks that no exception runtime is linked
// into a module file. There the guard is only the call. Where a module is
// built with exceptions (test modules that throw out of their hooks on
// purpose), the guard turns an escaping exception into the call's
// documented null answer (0, null or nothing).
#pragma once

#include <type_traits>

namespace qym {

template <class Body>
auto guardBoundary(Body&& body) noexcept -> std::invoke_result_t<Body> {
#if defined(__cpp_exceptions)
  using Result = std::invoke_result_t<Body>;
  try {
    return body();
  } catch (...) {
    if constexpr (!std::is_void_v<Result>) return Result{};
  }
#else
  return body();
#endif
}

}  // namespace qym
