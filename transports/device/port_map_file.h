// The port map file as the device transport finds and reads it: the file
// ZIRORI_PORTS names, else the default file when it exists. Shared by the
// module, which reads it on every exchange, and `zirori ports`.
#pragma once

#include <string>

#include "port_names.h"

namespace zirori::device {

// At most this many bytes are read: a larger file is refused.
constexpr std::size_t kMaxPortMapSize = 1 << 20;

enum class MapLoad {
  kNone,    // no variable and no default file: no map
  kLoaded,  // `map` holds the file's entries and its malformed lines
  kError,   // `error` says why the file cannot be used at all
};

// `path` is the file looked for in every case.
MapLoad LoadPortMap(std::string* path, PortMap* map, std::string* error);

}  // namespace zirori::device
