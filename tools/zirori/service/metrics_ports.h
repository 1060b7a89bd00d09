// Which ports a scrape covers: those named on the command line, else every
// name in the device transport's port map file when it exists, else the
// default port.
#pragma once

#include <string>
#include <vector>

#include "zirori/protocol.h"

namespace zirori::tool::metrics {

// The library registers at most this many ports in one process.
constexpr std::size_t kMaxPorts = zirori::kMaxPorts;

// The names that the port map file's `text` defines, read by the device
// transport's own parser. False with `error` ("line N: why") for a line that
// the transport refuses: a name the service scraped from it would fall back
// to the transport's built-in meaning instead. Linux only: elsewhere there is
// no device transport, and so no port map.
bool PortMapNames(const std::string& text, std::vector<std::string>* names, std::string* error);

// `given` when not empty; else the names of the device transport's port map
// file (ZIRORI_PORTS, default /etc/zirori/ports.conf) when it exists; else
// `fallback`. Duplicates are dropped. False with `error` for more than
// kMaxPorts names, a name the library would refuse (1 to 19 printable ASCII
// characters), a port map file that ZIRORI_PORTS names but that cannot be
// read, or a line of the file that the transport refuses. On Windows, which
// has no port map, ZIRORI_PORTS set without `given` is refused as such.
bool ResolvePorts(const std::vector<std::string>& given, const std::string& fallback, std::vector<std::string>* ports,
                  std::string* error);

// The service's own address: "HOST:PORT" or "[IPv6]:PORT", PORT from 0
// (any free port) to 65535.
bool ParseListen(const std::string& text, std::string* host, int* port, std::string* error);
// 127.0.0.0/8, ::1 and localhost.
bool IsLoopback(const std::string& host);

}  // namespace zirori::tool::metrics
