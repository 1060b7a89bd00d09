#include "port_map_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "device_transport.h"
#include "endpoint_checks.h"
#include "platform/environment.h"

namespace zirori::device {

MapLoad ReadPortMapFile(std::string* path, std::string* text, std::string* error) {
  // Set but empty counts as unset, as the tool reads it.
  const std::string named = platform::EnvironmentValue(ZIRORI_DEVICE_PORTS_VARIABLE);
  *path = !named.empty() ? named : ZIRORI_DEVICE_DEFAULT_PORTS;
  // Not blocked by a FIFO put in its place: only a regular file is read.
  const int fd = open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (named.empty() && errno == ENOENT) return MapLoad::kNone;
    *error = "the port map file " + *path + ": " + (errno == ENOENT ? "no such file" : ErrnoText(errno));
    return MapLoad::kError;
  }
  struct stat info {};
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= kMaxPortMapSize;
  char chunk[4096];
  while (ok) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    text->append(chunk, static_cast<std::size_t>(got));
    ok = text->size() <= kMaxPortMapSize;
  }
  close(fd);
  if (!ok) {
    *error = "the port map file " + *path + " is not a readable regular file of at most 1 MiB";
    return MapLoad::kError;
  }
  return MapLoad::kLoaded;
}

}  // namespace zirori::device
