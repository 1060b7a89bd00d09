// Linux load hooks. libtumonio.so is a needed library of libZiRori, so the
// dynamic loader has found and loaded it (or refused to load us) before the
// constructor runs; here its entry point is resolved by name.
#include <dlfcn.h>

#include <cstring>

#include "core/platform.h"

namespace {

__attribute__((constructor)) void OnLoad() {
  // RTLD_NOLOAD finds the module already loaded under its soname; the
  // reference it takes is never dropped, so the transport stays loaded.
  void* transport = dlopen("libtumonio.so", RTLD_NOW | RTLD_NOLOAD);
  void* entry = transport != nullptr ? dlsym(transport, "MonitorIoControl") : nullptr;
  zirori::BindTransport(reinterpret_cast<ZiRoriMonitorIoControl>(entry));
}

__attribute__((destructor)) void OnUnload() { zirori::ResetLibraryState(); }

}  // namespace

namespace zirori {

void CopyText(char* destination, const char* source) { std::strcpy(destination, source); }

}  // namespace zirori
