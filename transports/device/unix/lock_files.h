// The lock files that keep exchanges with one TCP printer apart, across
// processes and users: where they live, how one endpoint is named, and how
// a lock file is opened so that no user can break or dodge another's lock.
// The caller takes the lock itself (flock on the descriptor).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <string>

namespace zirori::device {

// The folder of the lock files: ZIRORI_LOCK_DIR when set (an absolute path
// of an existing folder; anything else is refused with `error`, naming the
// variable and its value), else the first of /run/lock, /var/lock and /tmp
// that is a sticky folder of root's that this user may write. Processes
// with different folders do not keep their exchanges apart.
bool LockFolder(std::string* folder, std::string* error);

// The lock file of the endpoint that connect() will be given, in `folder`:
// named by its numeric address (lower-case, an IPv4-mapped IPv6 address as
// IPv4) and its port, so that every spelling of the endpoint (a host name,
// another form of the address, a port map entry) takes the same lock:
// "zirori-tcp-127.0.0.1-9100.lock", "zirori-tcp-[::1]-9100.lock". False for
// an address that has no numeric form.
bool TcpLockPath(const std::string& folder, const sockaddr* address, socklen_t length, std::string* path);

// The lock file of a USB device, in `folder`, by its name in sysfs (bus,
// then the hub ports to it: "1-1.4"), which the usblp node and libusb
// both lead to, so that both paths to one printer take the same lock:
// "zirori-usb-1-1.4.lock".
std::string UsbLockPath(const std::string& folder, const std::string& usb_device);
// "BUS-PORT.PORT...", as sysfs names the device libusb reports.
std::string UsbDeviceName(unsigned bus, const unsigned char* ports, int count);

// open(2) as the lock file sequence calls it; a parameter so that a test can
// apply rules of the kernel that this machine has turned off.
using OpenCall = int (*)(const char* path, int flags, mode_t mode);
int SystemOpen(const char* path, int flags, mode_t mode);

// Opens the lock file at `path` read-only (enough for flock): an existing
// file without O_CREAT, which fs.protected_regular refuses for another
// user's file in a sticky folder, even for root; a missing one created with
// O_CREAT|O_EXCL and made mode 0666 whatever the umask, so that every user
// can lock it. A link at the path is never followed. Returns the
// descriptor, or -1 with `notice` saying why the file cannot be used
// (a link, not a regular file, no permission, ...): the exchange then goes
// ahead without the lock.
int OpenLockFile(const std::string& path, std::string* notice, OpenCall open_call = SystemOpen);

}  // namespace zirori::device
