#include <windows.h>

#include <algorithm>

#include "platform/files.h"

namespace zirori::platform {

std::string SystemError(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": Windows error " + std::to_string(GetLastError());
}

ReadResult ReadWholeFile(const std::string& path, std::string* content, std::string* error) {
  // Others may rename over the file while it is open.
  SystemFile file;
  file.Reset(reinterpret_cast<std::intptr_t>(CreateFileA(path.c_str(), GENERIC_READ,
                                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!file.IsOpen()) {
    const bool missing = GetLastError() == ERROR_FILE_NOT_FOUND;
    *error = SystemError("cannot open", path);
    return missing ? ReadResult::kMissing : ReadResult::kError;
  }
  content->clear();
  char chunk[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file.handle()), chunk, sizeof chunk, &n, nullptr)) {
      *error = SystemError("cannot read", path);
      return ReadResult::kError;
    }
    if (n == 0) break;
    content->append(chunk, n);
  }
  return ReadResult::kOk;
}

void SystemFile::Reset(std::intptr_t handle) {
  if (handle_ != kNone) {
    const DWORD saved = GetLastError();  // a close after a failure keeps its reason
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    SetLastError(saved);
  }
  handle_ = handle;
}

bool WriteAll(std::intptr_t handle, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (!WriteFile(reinterpret_cast<HANDLE>(handle), bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace zirori::platform
