// What a device path may open: after resolving symlinks and "..", a
// character device that the kernel itself classes as a printer or a serial
// line (sysfs class usbmisc/lp, printer or tty, or a pseudo-terminal
// slave). Nothing is opened here.
#pragma once

#include <sys/types.h>

#include <string>

namespace zirori::device {

// The kind of a usblp node, whose reads the line treats as that driver's.
constexpr const char kUsbPrinterKind[] = "USB printer";

struct CheckedDevice {
  std::string resolved;  // the path with every symlink and ".." resolved
  dev_t rdev = 0;        // the device number the open must find again
  ino_t inode = 0;
  dev_t filesystem = 0;
  std::string kind;      // "USB printer", "serial line", "pseudo-terminal", ...
  std::string usb_device;  // a usblp node's USB device as sysfs names it ("1-1.4"), when found
};

// False with `error` (without the path) when the path cannot be used:
// missing, not a character device, or a character device of another kind
// unless `any_character_device` (the administrator's port map) allows it.
bool CheckDevicePath(const std::string& path, bool any_character_device, CheckedDevice* device, std::string* error);

// What sysfs says of a character device: /sys/dev/char/MAJOR:MINOR.
struct SysfsEntry {
  unsigned major = 0;
  unsigned minor = 0;
  bool present = false;   // the entry exists (Unix98 pseudo-terminal slaves have none)
  std::string subsystem;  // the last part of its subsystem link: "tty", "usbmisc", "mem", ...
  std::string name;       // DEVNAME of its uevent: "ttyS0", "usb/lp0", "console", ...
};
SysfsEntry ReadSysfsEntry(unsigned major, unsigned minor);

// The kind of the device that `entry` describes; empty with `refusal` for a
// device that is no printer or serial line. Decided from the entry alone.
std::string PrinterLineKind(const SysfsEntry& entry, std::string* refusal);

// "no such device", "permission denied", ... for errno values.
std::string ErrnoText(int error);

}  // namespace zirori::device
