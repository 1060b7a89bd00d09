/*
 * Settles which port names a scrape covers and splits the listen address into host and port.
 * ResolvePorts takes its names from the first source that has any (the caller's list, the port map
 * file, then the fallback) and puts them all through the same checks. Map text and map file both
 * end in MapNames, so a refused line fails either path alike. Failures come back as false with the
 * error text filled in, and the port list of ResolvePorts is complete only when it returns true.
 */
#include "metrics_ports.h"

#include <algorithm>

#include "device_transport.h"
#include "port_map_file.h"

namespace zirori::tool::metrics {

namespace {

constexpr std::size_t kMaxPortName = 19;

// Bytes from 0x80 up are refused whether char is signed or not: as negative values they fail the
// first comparison, as large ones the second.
bool UsableName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxPortName &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// A line the transport refuses stops the scrape: its name would fall back to
// the transport's built-in meaning.
bool MapNames(const device::PortMap& map, std::vector<std::string>* names, std::string* error) {
  if (!map.errors.empty()) {
    const device::PortMapError& first = map.errors.front();
    *error = "line " + std::to_string(first.line) + ": " + first.message;
    return false;
  }
  names->clear();
  for (const device::PortMapEntry& entry : map.entries) names->push_back(entry.name);
  return true;
}

// The names of the port map file, into `names`, when it exists; `source` then names it.
bool ReadPortMap(std::vector<std::string>* names, std::string* source, std::string* error) {
  std::string path;
  device::PortMap map;
  switch (device::LoadPortMap(&path, &map, error)) {
    // Having no map file is not an error: the names stay empty, which makes ResolvePorts use its
    // fallback.
    case device::MapLoad::kNone:
      return true;
    case device::MapLoad::kError:
      return false;
    case device::MapLoad::kLoaded:
      break;
  }
  *source = "the port map file " + path;
  if (MapNames(map, names, error)) return true;
  *error = *source + ", " + *error;
  return false;
}

}  // namespace

bool PortMapNames(const std::string& text, std::vector<std::string>* names, std::string* error) {
  return MapNames(device::ParsePortMap(text), names, error);
}

bool ResolvePorts(const std::vector<std::string>& given, const std::string& fallback, std::vector<std::string>* ports,
                  std::string* error) {
  std::vector<std::string> names = given;
  std::string source = "--port";
  if (names.empty() && !ReadPortMap(&names, &source, error)) return false;
  if (names.empty()) names.push_back(fallback);
  ports->clear();
  for (const std::string& name : names) {
    if (!UsableName(name)) {
      *error = source + ": the port name \"" + name + "\" must be 1 to 19 printable ASCII characters";
      return false;
    }
    if (std::find(ports->begin(), ports->end(), name) == ports->end()) ports->push_back(name);
  }
  // Checked after duplicates are dropped, so a name given twice counts once towards the limit.
  if (ports->size() > kMaxPorts) {
    *error = source + " names " + std::to_string(ports->size()) + " ports; one process serves at most " +
             std::to_string(kMaxPorts) + " (run one instance per 10 printers)";
    return false;
  }
  return true;
}

bool ParseListen(const std::string& text, std::string* host, int* port, std::string* error) {
  // The last colon parts address from port: "[::1]:9520" gives "[::1]" and "9520". Without a colon
  // both parts are empty, which the checks below refuse.
  const std::size_t colon = text.rfind(':');
  std::string address = colon == std::string::npos ? "" : text.substr(0, colon);
  const std::string digits = colon == std::string::npos ? "" : text.substr(colon + 1);
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  } else if (address.find(':') != std::string::npos) {
    address.clear();  // an IPv6 address needs its brackets
  }
  bool valid = !address.empty() && !digits.empty() && digits.size() <= 5 &&
               digits.find_first_not_of("0123456789") == std::string::npos &&
               address.find_first_of(" \t[]/") == std::string::npos;
  // The limit of five digits keeps std::stoi in range: 70000 gets this far and is refused here, a
  // longer number never reaches the conversion.
  if (valid) valid = std::stoi(digits) <= 65535;
  if (!valid) {
    *error = "--listen \"" + text + "\" must be ADDRESS:PORT (127.0.0.1:9520, [::1]:9520), PORT 0 to 65535";
    return false;
  }
  *host = address;
  *port = std::stoi(digits);
  return true;
}

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace zirori::tool::metrics
