// Loading modules at run time, the way a host application does: the
// transport first, then the library, which binds the transport already
// loaded under its name.
#pragma once

#include <string>

namespace zirori::host {

using ModuleHandle = void*;

// Returns null when the module cannot be loaded; LastLoadError() says why.
ModuleHandle LoadModule(const std::string& path);
void* FindSymbol(ModuleHandle module, const char* name);
// Windows only: the export at that ordinal, or null. Always null on Linux.
void* FindOrdinal(ModuleHandle module, unsigned ordinal);
bool UnloadModule(ModuleHandle module);
// Whether a module with this path is still mapped into the process.
bool IsModuleLoaded(const std::string& path);
std::string LastLoadError();
// Sets it for this process and the modules it loads (and its children).
void SetEnvironmentValue(const char* name, const std::string& value);
// The file that the system's loader takes for a module loaded by `name`
// alone, found by loading it where it cannot become the module bound by that
// name (Linux: in a child process; Windows: loaded and released again, and
// refused when it stays loaded). False when it cannot be found.
bool LocateSystemModule(const std::string& name, std::string* path, std::string* error);
// The folder of the running executable, without a trailing separator.
std::string ExecutableDirectory();
// `relative` uses '/'; the result uses the platform's separator.
std::string JoinPath(const std::string& directory, const std::string& relative);

// File names of the library and of a transport module on this platform.
extern const char* const kLibraryFileName;
extern const char* const kTransportFileName;

// Programs of the build tree live one folder below its root (bin/, tests/),
// beside lib/ and transports/<name>/: TreePath names a file from that root.
std::string TreePath(const std::string& relative);
// The library and a transport module: where the build tree keeps them when
// they are there, else where an installation puts them (the library in the
// prefix's library folder, on Windows beside the program; transports in
// ZiRori/transports/<name>/ beside the library).
std::string LibraryPath();
std::string TransportPath(const std::string& name);

}  // namespace zirori::host
