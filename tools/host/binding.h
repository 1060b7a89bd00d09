// A transport and the library bound together the way a host binds them:
// the transport module first, then the library, which binds the module
// already loaded under its name, then every name of the library resolved.
#pragma once

#include <string>

#include "zirori_api.h"

namespace zirori::host {

struct Binding {
  // The module the library bound, found by its name among those loaded;
  // null when it cannot be found (the library then loaded without it).
  ModuleHandle transport = nullptr;
  ModuleHandle library_module = nullptr;
  Api api;
};

// Loads `transport_file` (empty: none, the loader's own search finds the
// library's transport), then `library_file`, and resolves the library's
// names. Returns false and says why in `error`.
bool Bind(const std::string& transport_file, const std::string& library_file, Binding* binding,
          std::string* error);

}  // namespace zirori::host
