#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/state_file.h"

namespace zirori::platform {

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Whether the group `gid` is the private group of the user `uid`: named as
// the user, with no member listed but the user (the group that a umask of
// 002 leaves writable on systems that give each user a group of their own).
bool PrivateGroupOf(gid_t gid, uid_t uid) {
  char buffer[16384];
  struct passwd user {};
  struct passwd* found_user = nullptr;
  struct group group {};
  struct group* found_group = nullptr;
  if (getpwuid_r(uid, &user, buffer, sizeof buffer / 2, &found_user) != 0 || found_user == nullptr) return false;
  if (getgrgid_r(gid, &group, buffer + sizeof buffer / 2, sizeof buffer / 2, &found_group) != 0 ||
      found_group == nullptr || std::strcmp(group.gr_name, user.pw_name) != 0) {
    return false;
  }
  for (char** member = group.gr_mem; *member != nullptr; ++member) {
    if (std::strcmp(*member, user.pw_name) != 0) return false;
  }
  return true;
}

// Why the folder of `path` lets other users plant files, or "". A folder
// that cannot be looked at is left to fail where it is used.
std::string OpenToOthers(const std::string& path) {
  const std::string folder = FolderOf(path);
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 || (info.st_mode & S_ISVTX) != 0) return "";
  const bool others = (info.st_mode & S_IWOTH) != 0;
  const bool group = (info.st_mode & S_IWGRP) != 0 && !PrivateGroupOf(info.st_gid, info.st_uid);
  if (!others && !group) return "";
  return "the folder " + folder + " of the state file is open to other users (mode " + Mode(info.st_mode) +
         ", writable by group or others and not sticky), who could plant links in it: give the state file a folder "
         "of its own";
}

}  // namespace

bool ResolveStateFile(const std::string& path, std::string* target, std::string* error) {
  std::string current = path;
  // As the system does: give up after 40 links (a loop), leaving the path to fail on use.
  for (int hops = 0;; ++hops) {
    *error = OpenToOthers(current);
    if (!error->empty()) return false;
    struct stat link {};
    if (hops == 40 || lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
    if (link.st_uid != geteuid() && link.st_uid != 0) {
      *error = "the state file " + path + " leads through the link " + current + " of another user (uid " +
               std::to_string(link.st_uid) + "), which is not followed";
      return false;
    }
    char next[4096];
    const ssize_t n = readlink(current.c_str(), next, sizeof next);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof next) break;
    std::string hop(next, static_cast<std::size_t>(n));
    if (hop[0] != '/' && current.find('/') != std::string::npos) hop = FolderOf(current) + "/" + hop;
    current = hop;
  }
  *target = current;
  return true;
}

ReadResult ReadStateFile(const std::string& path, std::size_t limit, std::string* content, std::string* error) {
  // Not blocking: a FIFO opens at once and is refused below, unread. The
  // links are followed already; one more means a loop, refused here.
  SystemFile file;
  file.Reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!file.IsOpen()) {
    const bool missing = errno == ENOENT;
    *error = SystemError("cannot open", path);
    return missing ? ReadResult::kMissing : ReadResult::kError;
  }
  const int fd = static_cast<int>(file.handle());
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    *error = SystemError("cannot look at", path);
    return ReadResult::kError;
  }
  if (!S_ISREG(info.st_mode)) {
    const char* kind = S_ISFIFO(info.st_mode)  ? "a FIFO"
                       : S_ISCHR(info.st_mode) ? "a character device"
                       : S_ISBLK(info.st_mode) ? "a block device"
                       : S_ISDIR(info.st_mode) ? "a folder"
                       : S_ISSOCK(info.st_mode) ? "a socket"
                                                : "no regular file";
    *error = "the state file " + path + " is " + kind + ", not a regular file: it is not read";
    return ReadResult::kError;
  }
  // Read in place, as much as the file holds and one byte more (one read
  // for a file that does not change), growing only while it grows.
  std::size_t got = 0;
  content->resize(std::min(static_cast<std::size_t>(info.st_size) + 1, limit));
  for (;;) {
    if (got == content->size()) {
      if (got >= limit) break;
      content->resize(std::min(limit, got * 2));
    }
    const ssize_t n = read(fd, &(*content)[got], content->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = SystemError("cannot read", path);
      return ReadResult::kError;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  content->resize(got);
  return ReadResult::kOk;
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
  const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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

// Creates a file beside `path` under a name that no file has (as mkstemp
// does, but with the mode that the user's umask leaves of 0644); -1 with
// errno when none can be made. `name` receives its name.
int CreateTemporary(const std::string& path, std::string* name) {
  static unsigned made = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp.%ld.%u.%lx", static_cast<long>(getpid()), ++made,
                  static_cast<unsigned long>(now.tv_nsec));
    *name = path + suffix;
    const int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

bool ReplaceWholeFile(const std::string& path, const std::string& content, std::string* error) {
  struct stat info {};
  const bool exists = stat(path.c_str(), &info) == 0;
  if (exists && !MayWrite(path, info)) {
    *error = CannotWrite(path, "it is read-only for this user (mode " + Mode(info.st_mode) + ")");
    return false;
  }
  // A rename would leave the other names with the old state; writing in
  // place would give up that a reader never sees a torn file.
  if (exists && info.st_nlink > 1) {
    *error = CannotWrite(path, "it has " + std::to_string(info.st_nlink) +
                                   " names (hard links), which replacing it would part: give it one name");
    return false;
  }
  std::string temporary;
  const int fd = CreateTemporary(path, &temporary);
  if (fd < 0) {
    *error = CannotWrite(path, "cannot create a temporary file beside it: " + std::string(std::strerror(errno)));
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
  // Not blocking either: a FIFO in its place must not hold the exchange.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | kFlags, 0644);
  if (fd < 0) {
    const int saved = errno;
    fd = open(lock_path.c_str(), O_RDONLY | kFlags);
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

}  // namespace zirori::platform
