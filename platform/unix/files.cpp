/*
 * Reads and writes whole files through descriptors and words their failures. The functions leave
 * the reason in errno, and SystemError must read it before another call changes it.
 */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/files.h"

namespace zirori::platform {

std::string SystemError(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

ReadResult ReadWholeFile(const std::string& path, std::string* content, std::string* error) {
  SystemFile file;
  file.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.IsOpen()) {
    // Taken first, since building the message may change errno.
    const bool missing = errno == ENOENT;
    *error = SystemError("cannot open", path);
    return missing ? ReadResult::kMissing : ReadResult::kError;
  }
  content->clear();
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(static_cast<int>(file.handle()), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = SystemError("cannot read", path);
      return ReadResult::kError;
    }
    if (n == 0) break;
    // Only the bytes read are appended, so zero bytes in the file are kept.
    content->append(chunk, static_cast<std::size_t>(n));
  }
  return ReadResult::kOk;
}

void SystemFile::Reset(std::intptr_t handle) {
  if (handle_ != kNone) {
    const int saved = errno;  // a close after a failure keeps its reason
    close(static_cast<int>(handle_));
    errno = saved;
  }
  // A failed open's -1 or any other negative value becomes kNone, so callers can pass open's
  // result straight in.
  handle_ = handle < 0 ? kNone : handle;
}

bool WriteAll(std::intptr_t handle, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(static_cast<int>(handle), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A write may take only part: 10 bytes with 4 taken leaves 6 for the next round.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace zirori::platform
