// Port names of the device transport: which endpoint a name stands for.
// Pure text handling (no files, no system calls), so that the fuzz target
// and the tests can feed it anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zirori/protocol.h"

namespace zirori::device {

constexpr uint16_t kDefaultTcpPort = 9100;

struct Endpoint {
  enum class Kind { kDevice, kTcp, kUsb };
  Kind kind = Kind::kDevice;
  std::string path;  // kDevice: the device path as given
  std::string host;  // kTcp: a dotted IPv4 address, an IPv6 address without brackets, or a host name
  uint16_t port = kDefaultTcpPort;
  // kUsb: a USB device by its vendor and product IDs, and its serial
  // number when the port map names one printer of several alike.
  uint16_t vendor = 0;
  uint16_t product = 0;
  std::string serial;
  // Listed by the administrator in the port map file: a device path of any
  // character device is allowed, not only printer and serial lines.
  bool from_port_map = false;
};

// "/dev/usb/lp0", "tcp://HOST:PORT" (IPv6 in brackets) or
// "usb:VVVV:PPPP[:SERIAL]" (the IDs in lower-case hex).
std::string Describe(const Endpoint& endpoint);

// The UTF-16 name as ASCII; false with `error` for a missing terminator, an
// empty name or a code unit that is not printable ASCII.
bool PortNameToAscii(const char16_t* units, std::string* name, std::string* error);

// N of a name USB001 ... USB999, else 0.
int UsbPortNumber(std::string_view name);

// USB00N, /dev/..., IP_HOST, IP_HOST:PORT, usb:VVVV:PPPP. False with
// `error` (which says the accepted forms) for anything else.
bool ParseBuiltInName(const std::string& name, Endpoint* endpoint, std::string* error);

// "HOST" or "HOST:PORT" with HOST a dotted IPv4 address, [IPv6] or a host name.
bool ParseHostPort(std::string_view text, bool port_required, Endpoint* endpoint, std::string* error);

// "VVVV:PPPP", or with `serial_allowed` "VVVV:PPPP:SERIAL": four hex digits
// each (either case), SERIAL 1 to 126 printable ASCII characters.
bool ParseUsbId(std::string_view text, bool serial_allowed, Endpoint* endpoint, std::string* error);

// The port map file: lines "NAME ENDPOINT", '#' starts a comment, ENDPOINT is
// an absolute device path, tcp://HOST:PORT or usb:VVVV:PPPP[:SERIAL].
struct PortMapEntry {
  std::string name;
  Endpoint endpoint;
  int line = 0;
};
struct PortMapError {
  int line = 0;
  std::string name;  // the name the line would have defined, when it has one
  std::string message;
};
struct PortMap {
  std::vector<PortMapEntry> entries;
  std::vector<PortMapError> errors;
  // The entry for `name`, or null; a name of a malformed line has none.
  const PortMapEntry* Find(const std::string& name) const;
  // The error of the line that would have defined `name`, or null.
  const PortMapError* FindError(const std::string& name) const;
};
PortMap ParsePortMap(std::string_view text);

}  // namespace zirori::device
