// The port map file as the device transport finds and reads it: the file
// ZIRORI_PORTS names, else the platform's default file when it exists.
// Shared by the module, which reads it on every exchange, `zirori ports` and
// the metrics service. Reading the file is one source per platform.
#pragma once

#include <cstddef>
#include <string>

#include "port_names.h"

namespace zirori::device {

// At most this many bytes are read: a larger file is refused.
constexpr std::size_t kMaxPortMapSize = 1 << 20;

enum class MapLoad {
  kNone,    // no variable and no default file: no map
  kLoaded,  // the file was read (and, by LoadPortMap, parsed)
  kError,   // `error` says why the file cannot be used at all
};

// The file read whole into `text`: kError for a file that cannot be read or
// is no regular file of at most kMaxPortMapSize. `path` is the file looked
// for in every case.
MapLoad ReadPortMapFile(std::string* path, std::string* text, std::string* error);

// The file read and parsed into `map`.
MapLoad LoadPortMap(std::string* path, PortMap* map, std::string* error);

}  // namespace zirori::device
