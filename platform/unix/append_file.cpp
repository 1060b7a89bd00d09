#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/append_file.h"

namespace zirori::platform {

bool AppendFile::Open(const std::string& path, std::string* error) {
  // Read too, to see whether the last line has its line end. O_NONBLOCK: a
  // FIFO planted in place of the recording must not hold the open.
  file_.Reset(open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  struct stat info {};
  if (!file_.IsOpen()) {
    const int failure = errno;
    *error = SystemError("cannot open", path);
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      *error = "cannot open " + path + ": it is a symbolic link, and a recording is never written through one "
               "(name the file it points to)";
    } else if (failure == ENXIO) {  // a FIFO without a reader
      *error = "cannot open " + path + ": it is not a regular file";
    }
    return false;
  }
  if (fstat(static_cast<int>(file_.handle()), &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = "cannot open " + path + ": it is not a regular file";
    file_.Close();
    return false;
  }
  path_ = path;
  return true;
}

bool AppendFile::AppendLine(const std::string& line, std::string* error) {
  const int fd = static_cast<int>(file_.handle());
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    *error = SystemError("cannot lock", path_);
    return false;
  }
  struct Unlock {
    int fd;
    ~Unlock() { flock(fd, LOCK_UN); }
  } unlock{fd};
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    *error = SystemError("cannot append to", path_);
    return false;
  }
  // Under the lock, every line before this one is whole.
  const off_t end = info.st_size;
  char last = '\n';
  const bool ended = end == 0 || pread(fd, &last, 1, end - 1) != 1 || last == '\n';
  if (WriteAll(fd, ended ? line : "\n" + line)) return true;
  *error = SystemError("cannot append to", path_);
  if (ftruncate(fd, end) == 0) {
    *error += "; the recording was cut back to its last whole line";
  } else {
    *error += "; the part written stays: " + SystemError("cannot cut back", path_);
  }
  return false;
}

}  // namespace zirori::platform
