#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sim_platform.h"

namespace zirori::sim::platform {

namespace {

std::string Describe(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Creates every folder of `path` up to its last separator.
void MakeParents(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
  }
}

}  // namespace

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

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

ReadResult ReadWholeFile(const std::string& path, std::string* content, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult::kMissing;
    *error = Describe("cannot open", path);
    return ReadResult::kError;
  }
  content->clear();
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = Describe("cannot read", path);
      close(fd);
      return ReadResult::kError;
    }
    if (n == 0) break;
    content->append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  return ReadResult::kOk;
}

bool ReplaceWholeFile(const std::string& path, const std::string& content, std::string* error) {
  const std::string temporary = path + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = Describe("cannot create", temporary);
    return false;
  }
  const bool written = WriteAll(fd, content) && fsync(fd) == 0;
  if (close(fd) != 0 || !written) {
    *error = Describe("cannot write", temporary);
    unlink(temporary.c_str());
    return false;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    *error = Describe("cannot replace", path);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

FileLock::~FileLock() {
  if (handle_ >= 0) close(static_cast<int>(handle_));  // closing releases the lock
}

bool FileLock::Acquire(const std::string& lock_path, std::string* error) {
  const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = Describe("cannot open the lock file", lock_path);
    return false;
  }
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      *error = Describe("cannot lock", lock_path);
      close(fd);
      return false;
    }
  }
  handle_ = fd;
  return true;
}

void SleepMilliseconds(uint32_t milliseconds) {
  timespec rest{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

}  // namespace zirori::sim::platform
