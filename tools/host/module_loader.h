// Loading modules at run time, the way a host application does: the
// transport first, then the library, which binds the transport already
// loaded under its name. The platform's calls are zirori_platform's.
#pragma once

#include <string>

#include "platform/modules.h"
#include "platform/paths.h"

namespace zirori::host {

using platform::ExecutableDirectory;
using platform::FindOrdinal;
using platform::FindSymbol;
using platform::IsModuleLoaded;
using platform::JoinPath;
using platform::kLibraryFileName;
using platform::kTransportFileName;
using platform::LocateSystemModule;
using platform::ModuleHandle;
using platform::UnloadModule;

// Returns null when the module cannot be loaded; LastLoadError() says why.
ModuleHandle LoadModule(const std::string& path);
std::string LastLoadError();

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
