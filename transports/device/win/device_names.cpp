/*
 * Turns a device name typed by the user or given in a port map into an endpoint path, by its
 * spelling alone; no device is opened here. USB port names are tried first, then bare COM names,
 * then names with a Win32 device prefix, and the first form that fits sets the path.
 */
#include "device_names.h"

#include <string>

namespace zirori::device {
namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";
constexpr std::string_view kInterfacePrefix = "\\\\?\\";
constexpr std::size_t kMaxPath = 4095;

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// COMn (any case), n 1 to 999: its device name \\.\COMn.
bool ComPort(std::string_view name, Endpoint* endpoint) {
  // Four to six characters leave one to three digits after the prefix. OR with 0x20 folds ASCII
  // capitals to lower case, and a leading zero is refused so that each port has one spelling.
  if (name.size() < 4 || name.size() > 6 || (name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' ||
      (name[2] | 0x20) != 'm' || name[3] == '0') {
    return false;
  }
  for (char c : name.substr(3)) {
    if (c < '0' || c > '9') return false;
  }
  endpoint->path = std::string(kDevicePrefix) + "COM" + std::string(name.substr(3));
  return true;
}

// A \\.\ or \\?\ name, left for the endpoint checks to accept or refuse.
bool Win32DeviceName(std::string_view text, Endpoint* endpoint) {
  if ((!StartsWith(text, kDevicePrefix) && !StartsWith(text, kInterfacePrefix)) || text.size() <= kDevicePrefix.size() ||
      text.size() > kMaxPath || text.find('\0') != std::string_view::npos) {
    return false;
  }
  // A COM name behind the prefix is rewritten in capitals, so \\.\com3 becomes \\.\COM3, the
  // spelling CheckDevice compares against. Other names are kept as written.
  if (!StartsWith(text, kDevicePrefix) || !ComPort(text.substr(kDevicePrefix.size()), endpoint)) {
    endpoint->path = std::string(text);
  }
  return true;
}

}  // namespace

const char* const kDeviceNameForms =
    "USB001, USB002, ... (the USB printers' ports), COM1, COM2, ... or \\\\.\\COM1, ... (serial lines)";
const char* const kMappedDeviceForm = "COMn, \\\\.\\COMn, USB00N or a USB printer interface path (\\\\?\\usb#...)";

bool ParseDeviceName(std::string_view name, Endpoint* endpoint) {
  if (UsbPortNumber(name) >= 1) {
    endpoint->path = std::string(name);  // the endpoint checks find the interface behind it
    return true;
  }
  return ComPort(name, endpoint) || Win32DeviceName(name, endpoint);
}

bool ParseMappedDevice(std::string_view text, Endpoint* endpoint) { return ParseDeviceName(text, endpoint); }

}  // namespace zirori::device
