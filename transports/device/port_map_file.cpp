/*
 * Reads the port map file and parses it, leaving `map` untouched unless the read succeeded.
 */
#include "port_map_file.h"

namespace zirori::device {

MapLoad LoadPortMap(std::string* path, PortMap* map, std::string* error) {
  std::string text;
  const MapLoad load = ReadPortMapFile(path, &text, error);
  if (load == MapLoad::kLoaded) *map = ParsePortMap(text);
  return load;
}

}  // namespace zirori::device
