// PinText: a module's own copy of a text the host holds, made without
// exceptions. The units sit in a block of their own from the nothrow
// allocation; a text that cannot be copied reads as empty, as a pin without
// a text does, so that no allocation failure can leave an editor-side call.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace qym {

template <class Char>
class PinText {
 public:
  PinText() = default;
  // The first `length` units of `units`, 0-terminated; empty when the block
  // cannot be had.
  PinText(const Char* units, std::size_t length) {
    if (length == 0 || length >= static_cast<std::size_t>(-1) / sizeof(Char)) return;
    units_.reset(new (std::nothrow) Char[length + 1]);
    if (units_ == nullptr) return;
    std::memcpy(units_.get(), units, length * sizeof(Char));
    units_[length] = Char{};
    length_ = length;
  }

  std::basic_string_view<Char> view() const { return {c_str(), length_}; }
  // Never null: an empty text is an empty string.
  const Char* c_str() const { return units_ != nullptr ? units_.get() : &kEmpty; }
  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }

 private:
  static constexpr Char kEmpty{};
  std::unique_ptr<Char[]> units_;
  std::size_t length_ = 0;
};

}  // namespace qym
