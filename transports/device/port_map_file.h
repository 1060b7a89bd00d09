// Finding and reading the port map file, one source per platform.
#pragma once

#include <cstddef>
#include <string>

namespace zirori::device {

constexpr std::size_t kMaxPortMapSize = 1 << 20;

enum class MapFile { kNone, kRead, kError };

// The file ZIRORI_PORTS names, else the platform's default file (kNone when
// that does not exist), read whole into `text`. kError, with `error`, for a
// file that cannot be read or is no regular file of at most kMaxPortMapSize.
MapFile ReadPortMapFile(std::string* path, std::string* text, std::string* error);

}  // namespace zirori::device
