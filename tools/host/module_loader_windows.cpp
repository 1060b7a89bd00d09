/*
 * Loads modules, finds their symbols and builds paths on Windows through the Win32 loader, keeping
 * the text of the latest failed load. It can also find out which file the system's search picks
 * for a module name, and checks that the module is gone again afterwards.
 */
#include <windows.h>

#include "module_loader.h"

namespace zirori::host {

const char* const kLibraryFileName = "ZiRori.dll";
const char* const kTransportFileName = "TUMONIO.DLL";

namespace {
std::string last_error;
}

ModuleHandle LoadModule(const std::string& path) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    last_error = "LoadLibrary(" + path + ") failed with error " + std::to_string(GetLastError());
  }
  return reinterpret_cast<ModuleHandle>(module);
}

void* FindSymbol(ModuleHandle module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void* FindOrdinal(ModuleHandle module, unsigned ordinal) {
  // GetProcAddress takes an ordinal in place of the name pointer: the number sits in the low word
  // and the rest is zero.
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(module), reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal))));
}

bool UnloadModule(ModuleHandle module) { return FreeLibrary(static_cast<HMODULE>(module)) != 0; }

// GetModuleHandleA adds no reference, so there is nothing to release.
bool IsModuleLoaded(const std::string& path) { return GetModuleHandleA(path.c_str()) != nullptr; }

std::string LastLoadError() { return last_error; }

std::string ExecutableDirectory() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string result(path, n);
  return result.substr(0, result.find_last_of("\\/"));
}

std::string JoinPath(const std::string& directory, const std::string& relative) {
  std::string result = directory + "\\" + relative;
  // Callers may pass relative paths with forward slashes: bin and a/b.dll give bin\a\b.dll.
  for (char& c : result) {
    if (c == '/') c = '\\';
  }
  return result;
}

void SetEnvironmentValue(const char* name, const std::string& value) { SetEnvironmentVariableA(name, value.c_str()); }

bool LocateSystemModule(const std::string& name, std::string* path, std::string* error) {
  HMODULE module = LoadLibraryA(name.c_str());
  if (module == nullptr) {
    *error = "LoadLibrary(" + name + ") failed with error " + std::to_string(GetLastError());
    return false;
  }
  char file[MAX_PATH];
  // The path must be read before FreeLibrary, after which the handle may no longer be valid. A
  // result of MAX_PATH means that the path was cut off, so it counts as a failure.
  const DWORD n = GetModuleFileNameA(module, file, MAX_PATH);
  FreeLibrary(module);
  if (n == 0 || n >= MAX_PATH) {
    *error = "the loader does not say which file " + name + " is";
    return false;
  }
  *path = std::string(file, n);
  // FreeLibrary gives back only the reference taken here; a module held by something else is still
  // found by name.
  if (GetModuleHandleA(name.c_str()) != nullptr) {
    *error = *path + " stays loaded after it was released, so it would be bound in place of the record module";
    return false;
  }
  return true;
}

}  // namespace zirori::host
