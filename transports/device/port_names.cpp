// Port names and the port map file, as text: nothing here touches the system
// beyond inet_pton, so a name can only ever become an endpoint description.
#include "port_names.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <cctype>

#include "device_names.h"

namespace zirori::device {
namespace {

constexpr std::string_view kUsbPrefix = "USB";
constexpr std::string_view kIpPrefix = "IP_";
constexpr std::string_view kTcpScheme = "tcp://";
constexpr std::string_view kUsbScheme = "usb:";
// A USB string descriptor holds at most 126 UTF-16 units.
constexpr std::size_t kMaxUsbSerial = 126;
constexpr std::size_t kMaxHostName = 253;

const char* const kOtherForms =
    "IP_HOST or IP_HOST:PORT (TCP, port 9100 unless given), usb:VVVV:PPPP (a USB printer by its vendor and "
    "product IDs), or a name listed in the port map file";

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// inet_pton returns 1 only when the whole text is an address of `family`; 0 (no address) and -1
// (unknown family) both count as no. The 16 bytes fit an IPv6 address, the longer of the two kinds
// asked for.
bool IsAddress(int family, const std::string& text) {
  unsigned char address[16];
  return inet_pton(family, text.c_str(), address) == 1;
}

// Labels of letters, digits and '-', separated by dots; no label starts or
// ends with '-'. Nothing else can reach the resolver.
bool IsHostName(std::string_view name) {
  if (name.empty() || name.size() > kMaxHostName) return false;
  // `label` is the length of the label so far, 63 at most. A dot needs a label before it, so
  // "a..b" and ".a" fail at a dot with `label` 0, while one dot at the end, as in "a.b.", passes.
  std::size_t label = 0;
  char previous = '.';
  for (char c : name) {
    if (c == '.') {
      if (label == 0 || previous == '-') return false;
      label = 0;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
      if (label == 0 && c == '-') return false;
      if (++label > 63) return false;
    } else {
      return false;
    }
    previous = c;
  }
  return previous != '-';
}

// Five digits at most keep the sum to 99999, so `value` cannot overflow before the range check.
// Leading zeros pass: "00080" is 80. `port` is written only on success, so ParseHostPort's default
// stays in it after a failure.
bool ParsePort(std::string_view digits, uint16_t* port) {
  if (!AllDigits(digits) || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value == 0 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

bool ParseHexId(std::string_view digits, uint16_t* id) {
  if (digits.size() != 4) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    // `| 0x20` makes a letter lower case, so both cases give the same digit: 'B' becomes 'b',
    // which is 11. "1A2b" runs through 1, 26 and 418 to 6699, that is 0x1a2b.
    value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  *id = static_cast<uint16_t>(value);
  return true;
}

std::string HexId(uint16_t id) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(4, '0');
  // Fills from the right, taking the lowest four bits each time; high digits of 0 are written too,
  // so 0x4b becomes "004b", a form that ParseHexId accepts back.
  for (int i = 3; i >= 0; --i, id = static_cast<uint16_t>(id >> 4)) text[static_cast<std::size_t>(i)] = kDigits[id & 0xF];
  return text;
}

// A comment begins with a '#' at the line's start or after a blank, so that
// an endpoint may hold one: a USB printer interface path (\\?\usb#vid_...).
std::size_t CommentStart(std::string_view line) {
  for (std::size_t at = line.find('#'); at != std::string_view::npos; at = line.find('#', at + 1)) {
    if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t') return at;
  }
  return std::string_view::npos;
}

std::string_view Trim(std::string_view text) {
  // '\r' counts as blank so that a map file with CRLF line ends parses like one with LF.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// 0 does double duty: it answers both for a name of another form and for "USB000". The prefix and
// length are tested before substr(3), which would throw on a name shorter than three characters.
// "USB012" gives 0 + 10 + 2 = 12.
int UsbPortNumber(std::string_view name) {
  if (name.substr(0, kUsbPrefix.size()) != kUsbPrefix || name.size() != 6 || !AllDigits(name.substr(3))) return 0;
  return (name[3] - '0') * 100 + (name[4] - '0') * 10 + (name[5] - '0');
}

std::string Describe(const Endpoint& endpoint) {
  if (endpoint.kind == Endpoint::Kind::kDevice) return endpoint.path;
  if (endpoint.kind == Endpoint::Kind::kUsb) {
    return std::string(kUsbScheme) + HexId(endpoint.vendor) + ":" + HexId(endpoint.product) +
           (endpoint.serial.empty() ? "" : ":" + endpoint.serial);
  }
  // Only an IPv6 host can hold a ':' here, as ParseHostPort cuts any other host at its first one;
  // the brackets keep its colons apart from the port's.
  const bool v6 = endpoint.host.find(':') != std::string::npos;
  return std::string(kTcpScheme) + (v6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" +
         std::to_string(endpoint.port);
}

bool PortNameToAscii(const char16_t* units, std::string* name, std::string* error) {
  name->clear();
  if (units == nullptr) {
    *error = "no port name";
    return false;
  }
  for (std::size_t i = 0;; ++i) {
    // The bound is tested before units[i] is read, so nothing past the slot is touched even
    // without a terminator. One unit must be the terminator, which leaves a name at most
    // kPortSlotUnits - 1 characters.
    if (i == kPortSlotUnits) {
      *error = "the port name has no terminator within 20 code units";
      return false;
    }
    const char16_t unit = units[i];
    if (unit == 0) break;
    if (unit < 0x21 || unit > 0x7E) {
      *error = std::string(unit == 0x20 ? "the port name holds a space" : "the port name is not plain printable ASCII") +
               " (code unit " + std::to_string(static_cast<unsigned>(unit)) +
               " at position " + std::to_string(i) + ")";
      return false;
    }
    *name += static_cast<char>(unit);
  }
  if (name->empty()) {
    *error = "an empty port name";
    return false;
  }
  return true;
}

bool ParseHostPort(std::string_view text, bool port_required, Endpoint* endpoint, std::string* error) {
  std::string_view host = text;
  std::string_view port;
  bool has_port = false;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) {
      *error = "an IPv6 address lacks its closing bracket";
      return false;
    }
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        *error = "only :PORT may follow a bracketed IPv6 address";
        return false;
      }
      port = rest.substr(1);
      has_port = true;
    }
    if (!IsAddress(AF_INET6, std::string(host))) {
      *error = "\"" + std::string(host) + "\" is not an IPv6 address";
      return false;
    }
  } else {
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      has_port = true;
    }
    const bool numeric = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
      return (c >= '0' && c <= '9') || c == '.';
    });
    if (numeric ? !IsAddress(AF_INET, std::string(host)) : !IsHostName(host)) {
      *error = "\"" + std::string(host) + "\" is neither a dotted IPv4 address, a bracketed IPv6 address nor a host name";
      return false;
    }
  }
  endpoint->kind = Endpoint::Kind::kTcp;
  endpoint->host = std::string(host);
  endpoint->port = kDefaultTcpPort;
  if (has_port ? !ParsePort(port, &endpoint->port) : port_required) {
    *error = has_port ? "\"" + std::string(port) + "\" is not a TCP port (1 to 65535)" : "the TCP port is missing";
    return false;
  }
  return true;
}

bool ParseUsbId(std::string_view text, bool serial_allowed, Endpoint* endpoint, std::string* error) {
  const std::string_view ids = text.substr(0, 9);
  // The serial is the rest after the second ':', so it may hold colons itself: "1a2b:0c3d:X:1"
  // gives "X:1". For ten characters substr(10) is valid and empty, and a lone trailing ':' is
  // refused further down.
  const std::string_view serial = text.size() > 9 ? text.substr(10) : std::string_view();
  if (ids.size() != 9 || ids[4] != ':' || !ParseHexId(ids.substr(0, 4), &endpoint->vendor) ||
      !ParseHexId(ids.substr(5), &endpoint->product) || (text.size() > 9 && text[9] != ':')) {
    *error = "\"" + std::string(text) + "\" is not VVVV:PPPP" + (serial_allowed ? "[:SERIAL]" : "") +
             " (a USB vendor and product ID, four hex digits each)";
    return false;
  }
  if (text.size() > 9) {
    if (!serial_allowed) {
      *error = "a serial number fits no port name: name one printer of several alike in the port map file "
               "(NAME usb:VVVV:PPPP:SERIAL)";
      return false;
    }
    if (serial.empty() || serial.size() > kMaxUsbSerial ||
        !std::all_of(serial.begin(), serial.end(), [](char c) { return c > 0x20 && c < 0x7F; })) {
      *error = "the USB serial number must be 1 to 126 printable ASCII characters";
      return false;
    }
  }
  endpoint->kind = Endpoint::Kind::kUsb;
  endpoint->serial = std::string(serial);
  return true;
}

bool ParseBuiltInName(const std::string& name, Endpoint* endpoint, std::string* error) {
  *endpoint = Endpoint{};
  const std::string_view text = name;
  if (ParseDeviceName(text, endpoint)) return true;
  // Once a prefix matches, its parser has the last word: "IP_" or "usb:" followed by bad text
  // returns that parser's reason, not the general list of forms. Because `endpoint` was reset
  // above, from_port_map stays false for the names accepted here.
  if (text.substr(0, kIpPrefix.size()) == kIpPrefix) {
    std::string why;
    if (ParseHostPort(text.substr(kIpPrefix.size()), false, endpoint, &why)) return true;
    *error = name + ": " + why;
    return false;
  }
  if (text.substr(0, kUsbScheme.size()) == kUsbScheme) {
    std::string why;
    if (ParseUsbId(text.substr(kUsbScheme.size()), false, endpoint, &why)) return true;
    *error = name + ": " + why;
    return false;
  }
  *error = "unknown port name \"" + name + "\"; accepted port names: " + kDeviceNameForms + ", " + kOtherForms;
  return false;
}

const PortMapEntry* PortMap::Find(const std::string& name) const {
  for (const PortMapEntry& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

const PortMapError* PortMap::FindError(const std::string& name) const {
  for (const PortMapError& error : errors) {
    if (!error.name.empty() && error.name == name) return &error;
  }
  return nullptr;
}

// Works line by line and never gives up on the file: a bad line adds an error and the next is
// read. Entries are gathered first and names with an error dropped at the end, so a name defined
// twice ends up with no entry at all.
PortMap ParsePortMap(std::string_view text) {
  PortMap map;
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = Trim(line.substr(0, CommentStart(line)));
    if (line.empty()) continue;

    const std::size_t gap = line.find_first_of(" \t");
    const std::string name(line.substr(0, gap));
    const std::string_view value = gap == std::string_view::npos ? std::string_view() : Trim(line.substr(gap));
    const auto fail = [&](const std::string& message) { map.errors.push_back({number, name, message}); };

    // The name must fit what PortNameToAscii can deliver: the same characters, and one unit less
    // than the slot for the terminator. Otherwise no port name could ever match it.
    if (name.size() >= kPortSlotUnits ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c > 0x20 && c < 0x7F; })) {
      fail("the name \"" + name + "\" is not a port name (1 to 19 printable ASCII characters)");
      continue;
    }
    if (value.empty()) {
      fail("the name " + name + " has no endpoint (a device path, tcp://HOST:PORT or usb:VVVV:PPPP[:SERIAL])");
      continue;
    }
    if (value.find_first_of(" \t") != std::string_view::npos) {
      fail("more than a name and an endpoint");
      continue;
    }
    PortMapEntry entry{name, {}, number};
    // Set on the entry before its endpoint is parsed; ParseHostPort and ParseUsbId fill in single
    // fields and do not reset the endpoint, so the flag survives.
    entry.endpoint.from_port_map = true;
    std::string why;
    if (value.substr(0, kTcpScheme.size()) == kTcpScheme) {
      if (!ParseHostPort(value.substr(kTcpScheme.size()), true, &entry.endpoint, &why)) {
        fail(why);
        continue;
      }
    } else if (value.substr(0, kUsbScheme.size()) == kUsbScheme) {
      if (!ParseUsbId(value.substr(kUsbScheme.size()), true, &entry.endpoint, &why)) {
        fail(why);
        continue;
      }
    } else if (!ParseMappedDevice(value, &entry.endpoint)) {
      fail("the endpoint \"" + std::string(value) + "\" is neither " + kMappedDeviceForm +
           ", tcp://HOST:PORT nor usb:VVVV:PPPP[:SERIAL]");
      continue;
    }
    if (const PortMapEntry* first = map.Find(name)) {
      fail("the name " + name + " is already defined on line " + std::to_string(first->line));
      continue;
    }
    map.entries.push_back(std::move(entry));
  }
  // A name that a malformed line would have defined fails, even when
  // another line defines it: the file does not say which one is meant.
  map.entries.erase(std::remove_if(map.entries.begin(), map.entries.end(),
                                   [&](const PortMapEntry& entry) { return map.FindError(entry.name) != nullptr; }),
                    map.entries.end());
  return map;
}

}  // namespace zirori::device
