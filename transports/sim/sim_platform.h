// What the simulated printer needs of the platform: the environment, whole
// files read and replaced atomically, a lock between processes, sleeping.
// One implementation per platform.
#pragma once

#include <cstdint>
#include <string>

namespace zirori::sim::platform {

// The value of an environment variable, or an empty string when it is unset.
std::string EnvironmentValue(const char* name);

// The state file used when the environment names none, in the user's
// per-user state folder. Creates the folders leading to it when missing.
std::string DefaultStatePath();

enum class ReadResult { kOk, kMissing, kError };
ReadResult ReadWholeFile(const std::string& path, std::string* content, std::string* error);

// The file that `path` names once its symbolic links are followed; `path`
// itself when it names no link (always on Windows).
std::string ResolveLinks(const std::string& path);

// Writes `content` to a temporary file beside `path` and renames it over
// `path`, so that a reader sees the old file or the new one, never a mix.
// An existing file keeps its permissions and owner. A file that the user
// may not write (on Linux: without any write permission, also for root; on
// Windows: read-only) is refused. On failure `error` is one line naming the
// file, and the file is as it was.
bool ReplaceWholeFile(const std::string& path, const std::string& content, std::string* error);

enum class LockAttempt { kHeld, kBusy, kError };

// An exclusive lock between processes, held on a lock file beside the state
// file until the object is destroyed.
class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();
  // Opens the lock file, creating it when missing; one that cannot be
  // created is opened for reading when it exists (a lock works on it too).
  bool Open(const std::string& lock_path, std::string* error);
  // One attempt to take the lock, without waiting.
  LockAttempt TryLock(std::string* error);

 private:
  std::string path_;
  std::intptr_t handle_ = -1;
};

void SleepMilliseconds(uint32_t milliseconds);

}  // namespace zirori::sim::platform
