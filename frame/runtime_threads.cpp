// The POSIX thread calls that the statically linked C++ runtime of a module
// file makes: its emulated thread-local storage (and, in a module built with
// exceptions, its unwinder and emergency exception pool) use pthread_once,
// mutexes and keys. MinGW's runtime
// takes them from winpthreads, whose thread machinery would be a quarter of
// a module file; a module starts no threads, so these calls are answered
// here with Windows primitives and the linker takes nothing of winpthreads.
//
// They serve the runtime alone: module code takes no locks and starts no
// threads, and a module that did would find these mutexes all one lock.
//
// Every caller is C code in the runtime, which expects winpthreads' types:
// pthread_once_t is a long that starts at 0, pthread_mutex_t an intptr_t
// (initialised statically or by pthread_mutex_init), pthread_key_t an
// unsigned.
#include <windows.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace {

// 0: not run, 1: running, 2: done. A second caller waits for the first.
void runOnce(volatile LONG* state, void (*function)()) {
  if (InterlockedCompareExchange(state, 1, 0) == 0) {
    function();
    InterlockedExchange(state, 2);
    return;
  }
  while (InterlockedCompareExchange(state, 2, 2) != 2) Sleep(0);
}

// One lock stands for every runtime mutex. The runtime holds a mutex only
// around short bookkeeping and never waits for another thread while holding
// it, so sharing one lock serialises that bookkeeping and cannot deadlock;
// the lock is recursive, so one thread holding two runtime mutexes at once
// cannot either.
CRITICAL_SECTION sharedLock;
volatile LONG sharedLockState = 0;

CRITICAL_SECTION* runtimeLock() {
  runOnce(&sharedLockState, [] { InitializeCriticalSection(&sharedLock); });
  return &sharedLock;
}

// Keys: a Windows TLS slot each, with the destructor that runs on a thread's
// value when the thread ends. The runtime makes one key.
struct Key {
  DWORD slot = TLS_OUT_OF_INDEXES;
  void (*destructor)(void*) = nullptr;
};
std::array<Key, 8> keys;
unsigned keyCount = 0;

// As POSIX has it: each non-null value is cleared, then its destructor runs;
// a destructor may set values again, so a few rounds.
void runKeyDestructors() {
  for (int round = 0; round < 4; ++round) {
    bool ranAny = false;
    for (unsigned key = 0; key < keyCount; ++key) {
      void* value = TlsGetValue(keys[key].slot);
      if (value == nullptr || keys[key].destructor == nullptr) continue;
      TlsSetValue(keys[key].slot, nullptr);
      keys[key].destructor(value);
      ranAny = true;
    }
    if (!ranAny) return;
  }
}

// Runs, as winpthreads' callback did, when a thread of the process ends and
// when the module file is unloaded; a process that is ending (reserved not
// null) frees nothing.
void NTAPI onThreadEvent(PVOID, DWORD reason, PVOID reserved) {
  if (reason == DLL_THREAD_DETACH) {
    runKeyDestructors();
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    runKeyDestructors();
    for (unsigned key = 0; key < keyCount; ++key) TlsFree(keys[key].slot);
    keyCount = 0;
  }
}

}  // namespace

// Between the C runtime's first and last TLS callback (.CRT$XLA, .CRT$XLZ).
extern "C" __attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK qymThreadEventCallback = onThreadEvent;

extern "C" {

int pthread_once(long* once, void (*function)()) {
  runOnce(reinterpret_cast<volatile LONG*>(once), function);
  return 0;
}

int pthread_mutex_init(std::intptr_t*, const unsigned*) { return 0; }
int pthread_mutex_destroy(std::intptr_t*) { return 0; }

int pthread_mutex_lock(std::intptr_t*) {
  EnterCriticalSection(runtimeLock());
  return 0;
}

int pthread_mutex_unlock(std::intptr_t*) {
  LeaveCriticalSection(runtimeLock());
  return 0;
}

int pthread_key_create(unsigned* key, void (*destructor)(void*)) {
  EnterCriticalSection(runtimeLock());
  int result = EAGAIN;
  if (keyCount < keys.size()) {
    const DWORD slot = TlsAlloc();
    if (slot != TLS_OUT_OF_INDEXES) {
      keys[keyCount] = {slot, destructor};
      *key = keyCount++;
      result = 0;
    }
  }
  LeaveCriticalSection(runtimeLock());
  return result;
}

// Windows' TLS calls set the thread's last error; the host's is kept.
void* pthread_getspecific(unsigned key) {
  if (key >= keyCount) return nullptr;
  const DWORD lastError = GetLastError();
  void* value = TlsGetValue(keys[key].slot);
  SetLastError(lastError);
  return value;
}

int pthread_setspecific(unsigned key, const void* value) {
  if (key >= keyCount) return EINVAL;
  const DWORD lastError = GetLastError();
  const BOOL stored = TlsSetValue(keys[key].slot, const_cast<void*>(value));
  SetLastError(lastError);
  return stored ? 0 : ENOMEM;
}

}  // extern "C"
