// The binary boundary between the host and a module file: calling convention,
// the word types of the host's six-argument calls, and the width rules.
//
// The host is 32-bit: every record field, argument and result is 32 bits wide
// and the layouts below are pinned to those offsets on 32-bit builds. The same
// sources also build for 64-bit Linux so that they can be tested natively.
// There, exactly the fields and arguments that carry an address widen to
// pointer size, in the same order and with natural alignment: record fields
// named as addresses, the `data` argument, and the result of the host callback
// and of the dispatchers (host opcode 7 and dispatcher opcode 13 answer
// addresses). Every other field keeps its 32-bit width, `hostHandle` and the
// host's words in `ModuleProperties` included. `HostEvent::param3` widens
// too, since a DeferredCall carries an operation's address in it; the
// event's `link` word stays 32-bit. Every value stays the same.
#pragma once

#include <cstdint>

// Every function that crosses the boundary uses the C calling convention.
// On 32-bit Windows a mismatch corrupts the stack silently, so it is spelled
// out on every such declaration.
#if defined(_WIN32) && !defined(_WIN64)
#define QYM_CALL __cdecl
#else
#define QYM_CALL
#endif

namespace qym {

// `data` argument and call results: an address or an integer, pointer-sized.
using HostWord = std::intptr_t;

// The host's function, stored in every instance.
// (record, opcode, index, value, data, fvalue) -> answer
using HostCallback = HostWord(QYM_CALL*)(void* record, std::int32_t opcode, std::int32_t index, std::int32_t value,
                                         HostWord data, float fvalue);

// A record's dispatcher entry has the same shape in the other direction.
using DispatcherEntry = HostWord(QYM_CALL*)(void* record, std::int32_t opcode, std::int32_t index, std::int32_t value,
                                            HostWord data, float fvalue);

inline constexpr bool kHost32 = sizeof(void*) == 4;

}  // namespace qym
