/*
 * Reads the whole port map file into memory, from the path the environment names or else from the
 * default one. Only a missing default file counts as having no map; a named file that is missing,
 * or any file that cannot be read, is an error with a message.
 */
#include "port_map_file.h"

#include <windows.h>

#include "device_transport.h"
#include "endpoint_checks.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace zirori::device {

MapLoad ReadPortMapFile(std::string* path, std::string* text, std::string* error) {
  using zirori::platform::EnvironmentValue;
  const std::string named = EnvironmentValue(ZIRORI_DEVICE_PORTS_VARIABLE);
  *path = !named.empty() ? named : ProgramDataPath("ports.conf");
  zirori::platform::SystemFile file;
  file.Reset(reinterpret_cast<std::intptr_t>(CreateFileA(path->c_str(), GENERIC_READ,
                                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!file.IsOpen()) {
    // Taken at once, before another call can replace the thread's last error.
    const DWORD code = GetLastError();
    const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    if (named.empty() && missing) return MapLoad::kNone;
    *error = "the port map file " + *path + ": " + (missing ? "no such file" : SystemErrorText(code));
    return MapLoad::kError;
  }
  const HANDLE handle = reinterpret_cast<HANDLE>(file.handle());
  LARGE_INTEGER size {};
  bool ok = GetFileType(handle) == FILE_TYPE_DISK && GetFileSizeEx(handle, &size) &&
            static_cast<uint64_t>(size.QuadPart) <= kMaxPortMapSize;
  char chunk[4096];
  // The size seen above may be outdated by now, so the limit is checked again after each chunk.
  // The bytes are appended, so whatever the caller left in `text` counts towards it.
  while (ok) {
    DWORD got = 0;
    ok = ReadFile(handle, chunk, sizeof chunk, &got, nullptr) != 0;
    if (!ok || got == 0) break;
    text->append(chunk, got);
    ok = text->size() <= kMaxPortMapSize;
  }
  if (!ok) {
    *error = "the port map file " + *path + " is not a readable regular file of at most 1 MiB";
    return MapLoad::kError;
  }
  return MapLoad::kLoaded;
}

}  // namespace zirori::device
