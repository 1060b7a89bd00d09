/*
 * Loads modules, finds their symbols and builds paths on Linux through dlopen and its relatives,
 * keeping the text of the latest failed load.
 */
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "module_loader.h"

namespace zirori::host {

const char* const kLibraryFileName = "libZiRori.so.1";
const char* const kTransportFileName = "libtumonio.so";

namespace {
std::string last_error;
}

ModuleHandle LoadModule(const std::string& path) {
  // RTLD_NOW reports unresolved functions here and not at their first call; RTLD_LOCAL keeps the
  // module's symbols from satisfying those of modules loaded later.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* message = dlerror();
    last_error = message != nullptr ? message : "unknown dlopen failure";
  }
  return module;
}

void* FindSymbol(ModuleHandle module, const char* name) { return dlsym(module, name); }

// Shared objects on Linux export by name only, so there is no ordinal to find.
void* FindOrdinal(ModuleHandle, unsigned) { return nullptr; }

bool UnloadModule(ModuleHandle module) { return dlclose(module) == 0; }

bool IsModuleLoaded(const std::string& path) {
  // RTLD_NOLOAD loads nothing, but on success it adds a reference, which dlclose gives back.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) return false;
  dlclose(module);
  return true;
}

std::string LastLoadError() { return last_error; }

std::string ExecutableDirectory() {
  char path[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string result(path, static_cast<std::size_t>(n));
  return result.substr(0, result.find_last_of('/'));
}

std::string JoinPath(const std::string& directory, const std::string& relative) {
  return directory + "/" + relative;
}

}  // namespace zirori::host
