/*
 * Turns text into a device path without touching the file system: built-in names must be USBnnn or
 * begin with /dev/, while the port map may give any absolute path. Neither function sets the
 * endpoint's kind, so both rely on being handed a fresh one, whose default is kDevice.
 */
#include "device_names.h"

#include <string>

namespace zirori::device {
namespace {

constexpr std::string_view kDevicePrefix = "/dev/";
constexpr std::size_t kMaxPath = 4095;

// Absolute, no NUL, of a sensible length. Symlinks and ".." are resolved
// later, by the endpoint checks.
bool IsDevicePath(std::string_view path) {
  return !path.empty() && path.front() == '/' && path.size() <= kMaxPath && path.find('\0') == std::string_view::npos;
}

}  // namespace

const char* const kDeviceNameForms =
    "USB001, USB002, ... (/dev/usb/lp0, lp1, ...), a device path beginning with /dev/";
const char* const kMappedDeviceForm = "an absolute device path";

bool ParseDeviceName(std::string_view name, Endpoint* endpoint) {
  const int number = UsbPortNumber(name);
  // Ports count from 1 and nodes from 0: USB012 is lp11, and USB000 is no port.
  if (number >= 1) {
    endpoint->path = "/dev/usb/lp" + std::to_string(number - 1);
    return true;
  }
  if (name.substr(0, kDevicePrefix.size()) == kDevicePrefix && IsDevicePath(name)) {
    endpoint->path = std::string(name);
    return true;
  }
  return false;
}

bool ParseMappedDevice(std::string_view text, Endpoint* endpoint) {
  if (!IsDevicePath(text)) return false;
  endpoint->path = std::string(text);
  return true;
}

}  // namespace zirori::device
