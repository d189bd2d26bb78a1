// Built-in AddressSanitizer options of every program of the leak-detecting
// builds (linked into each executable there, nowhere else).
//
// intercept_tls_get_addr=0: the runtime's __tls_get_addr hook records where
// each dynamic thread-local block of a loaded module lies, and LeakSanitizer
// scans those records at exit. The runtimes of GCC 12 and clang 14 guess the
// block's bounds from a header that old C libraries put in front of it
// whenever the block starts 16 bytes past a page boundary; with this C
// library such a block is an ordinary heap chunk, the "header" is the
// allocator's own, and the scan at exit reads a made-up address and kills the
// leak check ("Tracer caught signal 11"). Our module files have thread-locals
// and every test loads them, so whether a run dies depends only on where the
// heap happens to put one block. Without the hook, LeakSanitizer still finds
// those blocks through the thread's own TLS pointers; no leak goes unseen, a
// block reachable only from a thread-local of a thread still running at
// exit would at worst be reported, never hidden.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
