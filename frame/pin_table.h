// A module's pin table as data: one row per description, in description
// order, answered by walking the table.
#pragma once

#include <cstdint>
#include <span>

#include "pin_properties.h"

namespace qym {

namespace detail {
template <auto Member>
struct MemberOf;
template <class C, class T, T C::*M>
struct MemberOf<M> {
  using Class = C;
};
}  // namespace detail

// The address of the member that holds a pin's value, for the `variable`
// field: `&memberAddress<&MathFloatModule::inA>` in a table row. The row's
// type names the module class, so a member that the module inherits binds
// as well as one of its own; without such a target, the class that declares
// the member is taken. (The table is often a static member of the class it
// describes, which is incomplete there: the relation between Module and the
// member's class is checked where the body is instantiated.)
template <auto Member, class Module = typename detail::MemberOf<Member>::Class>
void* memberAddress(Module& module) {
  return &(module.*Member);
}

template <class Module>
struct PinTableRow {
  using MemberAddress = void* (*)(Module&);
  const char* name;
  PinDirection direction;
  PinDataType dataType;
  const char* defaultValue;  // null: not written
  const char* listText;      // null: not written
  std::uint32_t flags;
  MemberAddress member;  // null: no variable is written
};

// Fills `record` from row `n` of `table`; false for any n outside the table,
// negative ones included. Writes only the fields the row gives, so a host's
// record keeps whatever it holds elsewhere.
template <class Module>
bool describeFromTable(std::span<const PinTableRow<Module>> table, std::int32_t n, Module& module,
                       PinProperties* record) {
  if (n < 0 || static_cast<std::size_t>(n) >= table.size() || record == nullptr) return false;
  const PinTableRow<Module>& row = table[static_cast<std::size_t>(n)];
  if (row.member != nullptr) record->variable = row.member(module);
  record->direction = static_cast<std::int32_t>(row.direction);
  record->dataType = static_cast<std::int32_t>(row.dataType);
  record->name = row.name;
  if (row.defaultValue != nullptr) record->defaultValue = row.defaultValue;
  if (row.listText != nullptr) record->listText = row.listText;
  record->flags = row.flags;
  return true;
}

}  // namespace qym
