// What a device path may open: after resolving symlinks and "..", a
// character device that the kernel itself classes as a printer or a serial
// line (sysfs class usbmisc/lp, printer or tty, or a pseudo-terminal
// slave). Nothing is opened here.
#pragma once

#include <sys/types.h>

#include <string>

namespace zirori::device {

struct CheckedDevice {
  std::string resolved;  // the path with every symlink and ".." resolved
  dev_t rdev = 0;        // the device number the open must find again
  ino_t inode = 0;
  dev_t filesystem = 0;
  std::string kind;      // "USB printer", "serial line", "pseudo-terminal", ...
};

// False with `error` (without the path) when the path cannot be used:
// missing, not a character device, or a character device of another kind
// unless `any_character_device` (the administrator's port map) allows it.
bool CheckDevicePath(const std::string& path, bool any_character_device, CheckedDevice* device, std::string* error);

// The kind of the character device major:minor, as sysfs tells it; empty
// with `refusal` for a device that is no printer or serial line.
std::string PrinterLineKind(unsigned major, unsigned minor, std::string* refusal);

// "no such device", "permission denied", ... for errno values.
std::string ErrnoText(int error);

}  // namespace zirori::device
