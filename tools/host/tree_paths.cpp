#include "module_loader.h"

namespace zirori::host {

std::string TreePath(const std::string& relative) { return JoinPath(ExecutableDirectory(), "../" + relative); }

std::string LibraryPath() { return TreePath(std::string("lib/") + kLibraryFileName); }

std::string TransportPath(const std::string& name) {
  return TreePath("transports/" + name + "/" + kTransportFileName);
}

}  // namespace zirori::host
