/*
 * Decides whether a path may be opened as a printer line. CheckDevicePath resolves the path, stats
 * the result, looks its device number up in sysfs through ReadSysfsEntry and lets PrinterLineKind
 * name the kind or a refusal. The port map's permission lifts only that last refusal; a path that
 * is missing or no character device fails regardless. What was checked is handed back as device
 * number, inode and file system, so that a later open can be compared with it.
 */
#include "endpoint_checks.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace zirori::device {
namespace {

// Unix98 pseudo-terminal slaves have no sysfs entry; the kernel gives them
// these majors (UNIX98_PTY_SLAVE_MAJOR and the seven after it).
constexpr unsigned kPtySlaveFirstMajor = 136;
constexpr unsigned kPtySlaveLastMajor = 143;

std::string FileKind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a device";
}

// The value of KEY= in a sysfs uevent file, or "".
std::string UeventValue(const std::string& uevent, const std::string& key) {
  std::ifstream file(uevent);
  std::string line;
  while (std::getline(file, line)) {
    // The '=' is part of the comparison, so a longer key that starts alike does not match: for
    // DEVNAME, "DEVNAME=usb/lp0" gives "usb/lp0".
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  }
  return "";
}

// tty0 .. tty63 are virtual consoles: terminals of the machine, not lines.
bool IsVirtualConsole(const std::string& name) {
  // A bare "tty" is too short to match and "ttyS0" stops at the 'S'; PrinterLineKind tests the
  // first by name.
  if (name.size() <= 3 || name.compare(0, 3, "tty") != 0) return false;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// The USB device of a usblp node, as sysfs names it: its device link leads
// to the printer interface ("1-1.4:1.0"), whose device is "1-1.4".
std::string UsbDeviceOfNode(dev_t rdev) {
  char target[PATH_MAX];
  const std::string link = "/sys/dev/char/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)) + "/device";
  if (realpath(link.c_str(), target) == nullptr) return "";
  // realpath gives an absolute path, so strrchr finds a '/'.
  const std::string interface = std::strrchr(target, '/') + 1;
  return interface.substr(0, interface.find(':'));
}

}  // namespace

std::string ErrnoText(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "no such device";
    default: {
      std::string text = std::strerror(error);
      if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
      return text;
    }
  }
}

SysfsEntry ReadSysfsEntry(unsigned major, unsigned minor) {
  SysfsEntry entry;
  entry.major = major;
  entry.minor = minor;
  const std::string folder = "/sys/dev/char/" + std::to_string(major) + ":" + std::to_string(minor);
  char link[PATH_MAX];
  // readlink adds no terminator, hence the length passed to the string below. Major and minor are
  // already set when the link is missing, because PrinterLineKind tells pseudo-terminals by them.
  const ssize_t length = readlink((folder + "/subsystem").c_str(), link, sizeof link - 1);
  if (length <= 0) return entry;
  entry.present = true;
  const std::string subsystem(link, static_cast<std::size_t>(length));
  entry.subsystem = subsystem.substr(subsystem.rfind('/') + 1);
  entry.name = UeventValue(folder + "/uevent", "DEVNAME");
  return entry;
}

std::string PrinterLineKind(const SysfsEntry& entry, std::string* refusal) {
  if (!entry.present) {
    if (entry.major >= kPtySlaveFirstMajor && entry.major <= kPtySlaveLastMajor) return "pseudo-terminal";
    *refusal = "a character device (" + std::to_string(entry.major) + ":" + std::to_string(entry.minor) +
               ") that the system does not class as a printer or serial line";
    return "";
  }
  const std::string& name = entry.name;
  // usbmisc also holds other USB nodes (hiddev, ...): only usblp's are printers.
  if (entry.subsystem == "usbmisc" && name.compare(0, 6, "usb/lp") == 0) return kUsbPrinterKind;
  if (entry.subsystem == "printer") return "parallel printer";
  if (entry.subsystem == "tty") {
    // These must be sorted out before the general answer, since sysfs files them under tty with
    // the real lines: "tty1" is refused, "ttyS0" goes on to be a serial line.
    if (name == "tty" || name == "console" || name == "ptmx" || IsVirtualConsole(name)) {
      *refusal = "a terminal of this machine (" + name + "), not a printer line";
      return "";
    }
    return "serial line";
  }
  *refusal = "a character device of class " + entry.subsystem + (name.empty() ? "" : " (" + name + ")") +
             ", not a printer or serial line";
  return "";
}

bool CheckDevicePath(const std::string& path, bool any_character_device, CheckedDevice* device, std::string* error) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) {
    *error = ErrnoText(errno);
    return false;
  }
  struct stat info {};
  if (stat(resolved, &info) != 0) {
    *error = ErrnoText(errno);
    return false;
  }
  device->resolved = resolved;
  // Names the resolved path only when it differs, so that a refusal shows where a symlink led.
  const std::string via = device->resolved == path ? "" : " (" + device->resolved + ")";
  if (!S_ISCHR(info.st_mode)) {
    *error = "refused: " + FileKind(info.st_mode) + via + ", not a printer or serial line";
    return false;
  }
  std::string refusal;
  const SysfsEntry entry = ReadSysfsEntry(major(info.st_rdev), minor(info.st_rdev));
  device->kind = PrinterLineKind(entry, &refusal);
  if (device->kind == kUsbPrinterKind) device->usb_device = UsbDeviceOfNode(info.st_rdev);
  // An empty kind means that PrinterLineKind refused. With `any_character_device` its reason is
  // dropped and a general kind stands in, so `kind` is never empty on success.
  if (device->kind.empty()) {
    if (!any_character_device) {
      *error = "refused: " + refusal + via;
      return false;
    }
    device->kind = "character device listed in the port map";
  }
  // These come from the same stat whose result was judged above.
  device->rdev = info.st_rdev;
  device->inode = info.st_ino;
  device->filesystem = info.st_dev;
  return true;
}

}  // namespace zirori::device
