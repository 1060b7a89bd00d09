// The entry point of the device transport. Every exchange resolves the port
// name afresh (port map first, then the built-in forms), checks a device
// path before anything is opened, opens and locks the line, drops stale
// bytes, sends the command whole and, for a query, reads one reply frame.
#include "device_transport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "endpoint_checks.h"
#include "frame_reader.h"
#include "line_io.h"
#include "port_names.h"
#include "transport_entry.h"

namespace {

using namespace zirori::device;
using zirori::transport::Failure;

constexpr std::size_t kMaxPortMapSize = 1 << 20;

std::string last_error;
std::string last_notice;
std::string location;

void Notice(const std::string& text) {
  if (text.empty()) return;
  if (!last_notice.empty()) last_notice += "; ";
  last_notice += text;
}

enum class MapLoad { kNone, kLoaded, kError };

// The port map named by ZIRORI_PORTS, else the default file when it exists.
MapLoad LoadPortMap(std::string* path, PortMap* map, std::string* error) {
  const char* named = std::getenv(ZIRORI_DEVICE_PORTS_VARIABLE);
  *path = named != nullptr && *named != '\0' ? named : ZIRORI_DEVICE_DEFAULT_PORTS;
  const int fd = open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (named == nullptr && errno == ENOENT) return MapLoad::kNone;
    *error = "the port map file " + *path + ": " + (errno == ENOENT ? "no such file" : ErrnoText(errno));
    return MapLoad::kError;
  }
  struct stat info {};
  std::string text;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= kMaxPortMapSize;
  char chunk[4096];
  while (ok) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    text.append(chunk, static_cast<std::size_t>(got));
    ok = text.size() <= kMaxPortMapSize;
  }
  close(fd);
  if (!ok) {
    *error = "the port map file " + *path + " is not a readable regular file of at most 1 MiB";
    return MapLoad::kError;
  }
  *map = ParsePortMap(text);
  return MapLoad::kLoaded;
}

Endpoint Resolve(const std::string& name) {
  std::string map_path;
  PortMap map;
  std::string error;
  switch (LoadPortMap(&map_path, &map, &error)) {
    case MapLoad::kError:
      throw Failure{name + ": " + error};
    case MapLoad::kNone:
      break;
    case MapLoad::kLoaded:
      if (const PortMapError* bad = map.FindError(name)) {
        throw Failure{name + ": " + map_path + " line " + std::to_string(bad->line) + ": " + bad->message};
      }
      // Every exchange tells of a broken line until it is mended.
      if (!map.errors.empty()) {
        const PortMapError& first = map.errors.front();
        Notice(map_path + " line " + std::to_string(first.line) + " is malformed: " + first.message +
               (map.errors.size() > 1 ? " (and " + std::to_string(map.errors.size() - 1) + " more lines)" : ""));
      }
      if (const PortMapEntry* entry = map.Find(name)) return entry->endpoint;
      break;
  }
  Endpoint endpoint;
  if (!ParseBuiltInName(name, &endpoint, &error)) throw Failure{error};
  return endpoint;
}

}  // namespace

std::string& zirori::transport::LastError() { return last_error; }

int32_t zirori::transport::Exchange(const IoCall& call) {
  last_notice.clear();
  const bool query = call.IsQuery();
  if (!query && call.code != ZIRORI_WRITE_CONTROL_CODE) throw Failure{"unknown control code"};
  if (call.in == nullptr && call.in_len > 0) throw Failure{"no bytes to send"};
  if (query) {
    if ((call.out == nullptr && call.out_cap > 0) || call.out_len == nullptr) {
      throw Failure{"a query needs a reply buffer and a count"};
    }
    *call.out_len = 0;
  }
  std::string name;
  std::string error;
  if (!PortNameToAscii(call.port, &name, &error)) throw Failure{error};
  const int timeout_ms = TimeoutFromEnvironment(&error);
  Notice(error);

  const Endpoint endpoint = Resolve(name);
  location = Describe(endpoint);
  const std::string label = name == location ? name : name + " (" + location + ")";
  Line line(timeout_ms);
  if (endpoint.kind == Endpoint::Kind::kDevice) {
    CheckedDevice device;
    if (!CheckDevicePath(endpoint.path, endpoint.from_port_map, &device, &error) || !line.OpenDevice(device, &error)) {
      throw Failure{label + ": " + error};
    }
  } else if (!line.Connect(endpoint, &error)) {
    throw Failure{label + ": " + error};
  }
  const std::size_t stale = line.DiscardStale();
  if (stale > 0) Notice("discarded " + std::to_string(stale) + " stale bytes waiting on " + location);
  if (!line.WriteAll(static_cast<const unsigned char*>(call.in), call.in_len, &error)) throw Failure{label + ": " + error};
  if (!query) return 1;

  line.StartReply();
  const FrameResult frame = ReadFrame(line, static_cast<unsigned char*>(call.out), call.out_cap);
  if (!frame.ok) throw Failure{label + ": " + frame.error};
  *call.out_len = frame.stored;
  if (frame.stored < frame.consumed) {
    Notice("the reply of " + std::to_string(frame.consumed) + " bytes was cut to the capacity of " +
           std::to_string(call.out_cap));
  }
  return 1;
}

extern "C" {

const char* ZIRORI_CALL MonitorLastError(void) { return last_error.c_str(); }

const char* ZIRORI_CALL MonitorLastNotice(void) { return last_notice.c_str(); }

const char* ZIRORI_CALL MonitorLocation(void) { return location.c_str(); }

}  // extern "C"
