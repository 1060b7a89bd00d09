// Files: the text of a failed system call, whole files read, bytes written
// whole, and a file handle closed when it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zirori::platform {

// "WHAT PATH: " and the system's reason for the call that failed last.
std::string SystemError(const char* what, const std::string& path);

enum class ReadResult { kOk, kMissing, kError };
// Reads the file whole, letting other processes rename over it meanwhile.
// kMissing when it does not exist; `error` names the file and says why for
// kMissing too, for a caller to which any absence is an error.
ReadResult ReadWholeFile(const std::string& path, std::string* content, std::string* error);

// Writes all of `bytes` to the file `handle`, one system write after
// another, nothing kept in a buffer of the process. False on the first write
// that fails, with the system's reason left for SystemError.
bool WriteAll(std::intptr_t handle, const std::string& bytes);

// A file of the system (a descriptor on Linux, a HANDLE on Windows), closed
// when the object is destroyed; closing it releases any lock held on it.
class SystemFile {
 public:
  static constexpr std::intptr_t kNone = -1;
  SystemFile() = default;
  SystemFile(const SystemFile&) = delete;
  SystemFile& operator=(const SystemFile&) = delete;
  ~SystemFile() { Close(); }
  // Takes `handle` (kNone for none), closing the one held before.
  void Reset(std::intptr_t handle);
  void Close() { Reset(kNone); }
  bool IsOpen() const { return handle_ != kNone; }
  std::intptr_t handle() const { return handle_; }

 private:
  std::intptr_t handle_ = kNone;
};

}  // namespace zirori::platform
