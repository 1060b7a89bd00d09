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

// Writes `content` to a temporary file beside `path` and renames it over
// `path`, so that a reader sees the old file or the new one, never a mix.
bool ReplaceWholeFile(const std::string& path, const std::string& content, std::string* error);

// An exclusive lock between processes, held on a lock file beside the state
// file until the object is destroyed.
class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();
  // Blocks until the lock is held. Creates the lock file when missing.
  bool Acquire(const std::string& lock_path, std::string* error);

 private:
  std::intptr_t handle_ = -1;
};

void SleepMilliseconds(uint32_t milliseconds);

}  // namespace zirori::sim::platform
