// Windows load hooks: bind TUMONIO.DLL at process attach, or refuse to load.
#include <windows.h>

#include "core/platform.h"

namespace zirori {

void CopyText(char* destination, const char* source) { lstrcpyA(destination, source); }

}  // namespace zirori

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: {
      // No directory: the standard search decides, and a module already
      // loaded under this name is the one bound. It is never released.
      HMODULE transport = LoadLibraryA("TUMONIO.DLL");
      if (transport == nullptr) return FALSE;
      zirori::BindTransport(
          reinterpret_cast<ZiRoriMonitorIoControl>(reinterpret_cast<void*>(
              GetProcAddress(transport, "MonitorIoControl"))));
      return TRUE;
    }
    case DLL_PROCESS_DETACH:
      zirori::ResetLibraryState();
      return TRUE;
    default:
      // Threads starting and ending leave the registry and the buffers alone.
      return TRUE;
  }
}
