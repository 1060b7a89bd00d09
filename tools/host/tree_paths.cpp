#include <filesystem>

#include "module_loader.h"

#ifndef ZIRORI_INSTALL_LIBDIR
#define ZIRORI_INSTALL_LIBDIR "lib"
#endif

namespace zirori::host {

namespace {

bool IsFile(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

// Where an installed program finds the library: beside it on Windows (the
// DLL search starts there), in the prefix's library folder elsewhere.
std::string InstalledLibraryFolder() {
#ifdef _WIN32
  return ExecutableDirectory();
#else
  const std::filesystem::path libdir(ZIRORI_INSTALL_LIBDIR);
  if (libdir.is_absolute()) return libdir.string();
  return TreePath(ZIRORI_INSTALL_LIBDIR);
#endif
}

}  // namespace

std::string TreePath(const std::string& relative) { return JoinPath(ExecutableDirectory(), "../" + relative); }

std::string LibraryPath() {
  const std::string built = TreePath(std::string("lib/") + kLibraryFileName);
  if (IsFile(built)) return built;
  return JoinPath(InstalledLibraryFolder(), kLibraryFileName);
}

std::string TransportPath(const std::string& name) {
  const std::string relative = "transports/" + name + "/" + kTransportFileName;
  const std::string built = TreePath(relative);
  if (IsFile(built)) return built;
  return JoinPath(InstalledLibraryFolder(), "ZiRori/" + relative);
}

}  // namespace zirori::host
