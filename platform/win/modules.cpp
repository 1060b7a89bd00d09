#include <windows.h>

#include "platform/modules.h"

namespace zirori::platform {

const char* const kLibraryFileName = "ZiRori.dll";
const char* const kTransportFileName = "TUMONIO.DLL";

ModuleHandle LoadModule(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) *error = "LoadLibrary(" + path + ") failed with error " + std::to_string(GetLastError());
  return reinterpret_cast<ModuleHandle>(module);
}

ModuleHandle LoadModuleFile(const std::string& path, std::string* error) {
  // With a full path the loader opens that file: a module already loaded
  // under the same base name (the record module itself is TUMONIO.DLL) is
  // matched by name only for a load without a path. The altered search path
  // finds the module's own dependencies in its folder first.
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) *error = "LoadLibraryEx(" + path + ") failed with error " + std::to_string(GetLastError());
  return reinterpret_cast<ModuleHandle>(module);
}

void* FindSymbol(ModuleHandle module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void* FindOrdinal(ModuleHandle module, unsigned ordinal) {
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(module), reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal))));
}

bool UnloadModule(ModuleHandle module) { return FreeLibrary(static_cast<HMODULE>(module)) != 0; }

bool IsModuleLoaded(const std::string& path) { return GetModuleHandleA(path.c_str()) != nullptr; }

bool LocateSystemModule(const std::string& name, std::string* path, std::string* error) {
  HMODULE module = LoadLibraryA(name.c_str());
  if (module == nullptr) {
    *error = "LoadLibrary(" + name + ") failed with error " + std::to_string(GetLastError());
    return false;
  }
  char file[MAX_PATH];
  const DWORD n = GetModuleFileNameA(module, file, MAX_PATH);
  FreeLibrary(module);
  if (n == 0 || n >= MAX_PATH) {
    *error = "the loader does not say which file " + name + " is";
    return false;
  }
  *path = std::string(file, n);
  if (GetModuleHandleA(name.c_str()) != nullptr) {
    *error = *path + " stays loaded after it was released, so it would be bound in place of the record module";
    return false;
  }
  return true;
}

}  // namespace zirori::platform
