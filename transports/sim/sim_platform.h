// What the simulated printer needs of the platform: the environment, whole
// files read and replaced atomically, a lock between processes, sleeping.
// One implementation per platform.
#pragma once

#include <cstdint>
#include <string>

#include "platform.h"

namespace zirori::sim::platform {

using transport::platform::EnvironmentValue;
using transport::platform::ReadResult;
using transport::platform::ReadWholeFile;

// The state file used when the environment names none, in the user's
// per-user state folder. Creates the folders leading to it when missing.
std::string DefaultStatePath();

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
  // Opens the lock file, creating it when missing; one that cannot be
  // created is opened for reading when it exists (a lock works on it too).
  bool Open(const std::string& lock_path, std::string* error);
  // One attempt to take the lock, without waiting.
  LockAttempt TryLock(std::string* error);

 private:
  std::string path_;
  transport::platform::SystemFile file_;  // closing it releases the lock
};

void SleepMilliseconds(uint32_t milliseconds);

}  // namespace zirori::sim::platform
