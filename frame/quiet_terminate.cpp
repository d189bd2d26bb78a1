// The module files' std::terminate handler. libstdc++'s default handler
// prints the type of the escaping exception, demangled, to stderr; its
// demangler and printf machinery would be a third of a module file. Module
// code is built without exceptions and links no exception runtime, so only
// a module built with exceptions (a test module that throws on purpose)
// links a handler at all; it prints nothing, so terminating only aborts, as
// the default handler does after its message. Defining the handler here
// keeps libstdc++'s own out of the link.
#include <cstdlib>

namespace __gnu_cxx {

[[noreturn]] void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
