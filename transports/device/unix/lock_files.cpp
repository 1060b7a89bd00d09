#include "lock_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "device_transport.h"
#include "platform/environment.h"
#include "endpoint_checks.h"
#include "host_lookup.h"

namespace zirori::device {
namespace {

// Read-only suffices for flock. O_NONBLOCK: a FIFO planted at the path
// cannot hold the open.
constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
constexpr mode_t kLockMode = 0666;
// Another process may create or remove the file between our two opens; a
// few rounds settle it.
constexpr int kOpenRounds = 3;

// A folder where every user may create lock files and none may replace
// another's: sticky and world-writable, owned by root.
std::string SystemLockFolder() {
  for (const char* folder : {"/run/lock", "/var/lock", "/tmp"}) {
    struct stat info {};
    if (stat(folder, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == 0 && (info.st_mode & S_ISVTX) &&
        access(folder, W_OK) == 0) {
      return folder;
    }
  }
  return "/tmp";
}

// ErrnoText speaks of devices; these are files and folders.
std::string FileErrnoText(int error) { return error == ENOENT ? "no such file or folder" : ErrnoText(error); }

std::string Unusable(const std::string& path, const std::string& why) {
  return "the lock file " + path + " cannot be used (" + why +
         "): the exchange goes ahead without the printer's lock";
}

// The descriptor when it is a regular file; else closed, and -1.
int RegularOnly(int fd, const std::string& path, std::string* notice) {
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) return fd;
  close(fd);
  *notice = Unusable(path, "not a regular file");
  return -1;
}

}  // namespace

bool LockFolder(std::string* folder, std::string* error) {
  const std::string value = platform::EnvironmentValue(ZIRORI_DEVICE_LOCK_DIR_VARIABLE);
  if (value.empty()) {
    *folder = SystemLockFolder();
    return true;
  }
  struct stat info {};
  std::string why;
  if (value.front() != '/') {
    why = "not an absolute path";
  } else if (stat(value.c_str(), &info) != 0) {
    why = FileErrnoText(errno);
  } else if (!S_ISDIR(info.st_mode)) {
    why = "not a folder";
  }
  if (!why.empty()) {
    *error = std::string(ZIRORI_DEVICE_LOCK_DIR_VARIABLE) + "=" + value +
             " is refused: the absolute path of an existing folder is needed (" + why + ")";
    return false;
  }
  *folder = value;
  return true;
}

bool TcpLockPath(const std::string& folder, const sockaddr* address, socklen_t length, std::string* path) {
  std::string key;
  if (!TcpLockKey(address, length, &key)) return false;
  *path = folder + "/zirori-tcp-" + key + ".lock";
  return true;
}

std::string UsbLockPath(const std::string& folder, const std::string& usb_device) {
  return folder + "/zirori-usb-" + usb_device + ".lock";
}

std::string UsbDeviceName(unsigned bus, const unsigned char* ports, int count) {
  std::string name = std::to_string(bus);
  for (int i = 0; i < count; ++i) name += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
  return name;
}

int SystemOpen(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }

int OpenLockFile(const std::string& path, std::string* notice, OpenCall open_call) {
  int error = 0;
  for (int round = 0; round < kOpenRounds; ++round) {
    int fd = open_call(path.c_str(), kOpenFlags, 0);
    if (fd >= 0) return RegularOnly(fd, path, notice);
    error = errno;
    if (error != ENOENT) break;
    // O_EXCL also refuses a dangling link instead of creating its target.
    fd = open_call(path.c_str(), kOpenFlags | O_CREAT | O_EXCL, kLockMode);
    if (fd >= 0) {
      // The umask took bits away; every user must be able to open the file.
      if (fchmod(fd, kLockMode) != 0) {
        *notice = "the lock file " + path + " could not be made mode 0666 (" + FileErrnoText(errno) +
                  "): other users may not be able to take it";
      }
      return fd;
    }
    error = errno;
    if (error != EEXIST) break;
  }
  *notice = Unusable(path, error == ELOOP ? "a symbolic link, which is not followed" : FileErrnoText(error));
  return -1;
}

}  // namespace zirori::device
