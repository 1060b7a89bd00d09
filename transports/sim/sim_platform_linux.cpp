#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "sim_platform.h"

namespace zirori::sim::platform {

namespace {

using transport::platform::SystemError;
using transport::platform::WriteAll;

// Creates every folder of `path` up to its last separator.
void MakeParents(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
  }
}

}  // namespace

std::string DefaultStatePath() {
  std::string folder = EnvironmentValue("XDG_STATE_HOME");
  if (folder.empty() || folder[0] != '/') {
    const std::string home = EnvironmentValue("HOME");
    folder = home.empty() ? "/tmp" : home + "/.local/state";
  }
  const std::string path = folder + "/zirori/sim-printer.json";
  MakeParents(path);
  return path;
}

std::string ResolveLinks(const std::string& path) {
  std::string current = path;
  // As the system does: give up after 40 links (a loop), leaving the path to fail on use.
  for (int hops = 0; hops < 40; ++hops) {
    char target[4096];
    const ssize_t n = readlink(current.c_str(), target, sizeof target);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof target) return current;
    std::string next(target, static_cast<std::size_t>(n));
    const std::size_t slash = current.rfind('/');
    if (next[0] != '/' && slash != std::string::npos) next = current.substr(0, slash + 1) + next;
    current = next;
  }
  return current;
}

namespace {

std::string CannotWrite(const std::string& path, const std::string& why) {
  return "cannot write the state file " + path + ": " + why;
}

// The user may write `path`: the system allows it and, for root too, the
// file has a write permission (a file made read-only stays read-only).
bool MayWrite(const std::string& path, const struct stat& info) {
  if (access(path.c_str(), W_OK) != 0) return false;
  return geteuid() != 0 || (info.st_mode & 0222) != 0;
}

// Rewrites `path` itself, when a new file could not take its owner; the
// complete new content stays in `copy` until the rewrite is done, so that
// an interrupted rewrite loses nothing.
bool RewriteInPlace(const std::string& path, const std::string& copy, const std::string& content, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = CannotWrite(path, std::strerror(errno));
    return false;
  }
  const bool written = WriteAll(fd, content) && ftruncate(fd, static_cast<off_t>(content.size())) == 0 && fsync(fd) == 0;
  const int saved = errno;
  if (close(fd) != 0 || !written) {
    *error = CannotWrite(path, std::strerror(saved)) + " (the new state is in " + copy + ")";
    return false;
  }
  unlink(copy.c_str());
  return true;
}

}  // namespace

bool ReplaceWholeFile(const std::string& path, const std::string& content, std::string* error) {
  struct stat info {};
  const bool exists = stat(path.c_str(), &info) == 0;
  if (exists && !MayWrite(path, info)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    *error = CannotWrite(path, std::string("it is read-only for this user (mode ") + mode + ")");
    return false;
  }
  const std::string temporary = path + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = CannotWrite(path, "cannot create " + temporary + ": " + std::strerror(errno));
    return false;
  }
  // The new file takes the old one's permissions and owner; when the owner
  // cannot be given (another user's file that this user may write), the
  // old file is rewritten in place instead.
  bool same_owner = true;
  if (exists) {
    if (fchmod(fd, info.st_mode & 07777) != 0) same_owner = false;
    if ((info.st_uid != geteuid() || info.st_gid != getegid()) && fchown(fd, info.st_uid, info.st_gid) != 0) {
      same_owner = false;
    }
  }
  const bool written = WriteAll(fd, content) && fsync(fd) == 0;
  const int saved = errno;
  if (close(fd) != 0 || !written) {
    *error = CannotWrite(path, "cannot write " + temporary + ": " + std::strerror(saved));
    unlink(temporary.c_str());
    return false;
  }
  if (!same_owner) return RewriteInPlace(path, temporary, content, error);
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    *error = CannotWrite(path, std::strerror(errno));
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool FileLock::Open(const std::string& lock_path, std::string* error) {
  path_ = lock_path;
  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int saved = errno;
    fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      errno = saved;
      *error = SystemError("cannot create the lock file", lock_path);
      return false;
    }
  }
  file_.Reset(fd);
  return true;
}

LockAttempt FileLock::TryLock(std::string* error) {
  for (;;) {
    if (flock(static_cast<int>(file_.handle()), LOCK_EX | LOCK_NB) == 0) return LockAttempt::kHeld;
    if (errno == EWOULDBLOCK) return LockAttempt::kBusy;
    if (errno != EINTR) {
      *error = SystemError("cannot lock", path_);
      return LockAttempt::kError;
    }
  }
}

void SleepMilliseconds(uint32_t milliseconds) {
  timespec rest{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

}  // namespace zirori::sim::platform
