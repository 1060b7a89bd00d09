// Modules loaded at run time: the library and the transports, as a host
// loads them, and the module a record transport passes the exchanges to.
#pragma once

#include <string>

namespace zirori::platform {

using ModuleHandle = void*;

// File names of the library and of a transport module on this platform.
extern const char* const kLibraryFileName;
extern const char* const kTransportFileName;

// Loads a module the way a host does: a file name alone is looked for by
// the system's search, and a module already loaded under that name is the
// one returned. Null, and why in `error`, when it cannot be loaded.
ModuleHandle LoadModule(const std::string& path, std::string* error);
// Loads the module at `path` (a full path) as a module of its own, even when
// a module of the same file name is already loaded; on Windows its own
// dependencies are looked for in its folder first. Null, and why in `error`,
// when it cannot be loaded.
ModuleHandle LoadModuleFile(const std::string& path, std::string* error);
void* FindSymbol(ModuleHandle module, const char* name);
// Windows only: the export at that ordinal, or null. Always null on Linux.
void* FindOrdinal(ModuleHandle module, unsigned ordinal);
bool UnloadModule(ModuleHandle module);
// Whether a module with this path is still mapped into the process.
bool IsModuleLoaded(const std::string& path);
// The file that the system's loader takes for a module loaded by `name`
// alone, found by loading it where it cannot become the module bound by that
// name (Linux: in a child process; Windows: loaded and released again, and
// refused when it stays loaded). False when it cannot be found.
bool LocateSystemModule(const std::string& name, std::string* path, std::string* error);

}  // namespace zirori::platform
