// Nothing thrown inside a module may unwind into the host: every export and
// entry runs its body through `guardBoundary`, which turns an escaping
// exception into the call's documented null answer (0, null or nothing).
#pragma once

#include <type_traits>

namespace qym {

template <class Body>
auto guardBoundary(Body&& body) noexcept -> std::invoke_result_t<Body> {
  using Result = std::invoke_result_t<Body>;
  try {
    return body();
  } catch (...) {
    if constexpr (!std::is_void_v<Result>) return Result{};
  }
}

}  // namespace qym
