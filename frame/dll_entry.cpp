// The Windows entry routine of a module file: it records the instance handle
// and accepts every notification. Instances come only from `makeModule`.
#include <windows.h>

namespace qym {
HINSTANCE moduleInstanceHandle = nullptr;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD /*reason*/, LPVOID /*reserved*/) {
  qym::moduleInstanceHandle = instance;
  return TRUE;
}
