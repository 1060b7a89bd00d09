#include <windows.h>

#include "sim_platform.h"

namespace zirori::sim::platform {

namespace {

std::string Describe(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": Windows error " + std::to_string(GetLastError());
}

// Creates every folder of `path` up to its last separator.
void MakeParents(const std::string& path) {
  for (std::size_t slash = path.find_first_of("\\/", 3); slash != std::string::npos;
       slash = path.find_first_of("\\/", slash + 1)) {
    CreateDirectoryA(path.substr(0, slash).c_str(), nullptr);
  }
}

}  // namespace

std::string EnvironmentValue(const char* name) {
  char value[32768];
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

std::string DefaultStatePath() {
  std::string folder = EnvironmentValue("LOCALAPPDATA");
  if (folder.empty()) folder = EnvironmentValue("TEMP");
  if (folder.empty()) folder = ".";
  const std::string path = folder + "\\ZiRori\\sim-printer.json";
  MakeParents(path);
  return path;
}

ReadResult ReadWholeFile(const std::string& path, std::string* content, std::string* error) {
  // Others may rename over the file while it is open.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return ReadResult::kMissing;
    *error = Describe("cannot open", path);
    return ReadResult::kError;
  }
  content->clear();
  char chunk[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &n, nullptr)) {
      *error = Describe("cannot read", path);
      CloseHandle(file);
      return ReadResult::kError;
    }
    if (n == 0) break;
    content->append(chunk, n);
  }
  CloseHandle(file);
  return ReadResult::kOk;
}

std::string ResolveLinks(const std::string& path) { return path; }

bool ReplaceWholeFile(const std::string& path, const std::string& content, std::string* error) {
  const std::string prefix = "cannot write the state file " + path + ": ";
  const DWORD attributes = GetFileAttributesA(path.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    *error = prefix + "it is read-only";
    return false;
  }
  const std::string temporary = path + ".tmp";
  // The new file takes the old one's attributes (hidden, not indexed, ...).
  const DWORD kept = exists ? (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                             FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM))
                            : 0;
  HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = prefix + Describe("cannot create", temporary);
    return false;
  }
  DWORD written = 0;
  const bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                  written == content.size() && FlushFileBuffers(file);
  if (!CloseHandle(file) || !ok) {
    *error = prefix + Describe("cannot write", temporary);
    DeleteFileA(temporary.c_str());
    return false;
  }
  // A reader that opened the file without sharing its deletion (a virus
  // scanner, an editor) blocks the rename for a moment: try again a while.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD code = GetLastError();
    if (attempt >= 200 || (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED)) break;
    Sleep(10);
  }
  *error = prefix + Describe("cannot replace it with", temporary);
  DeleteFileA(temporary.c_str());
  return false;
}

FileLock::~FileLock() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));  // closing releases the lock
}

bool FileLock::Open(const std::string& lock_path, std::string* error) {
  path_ = lock_path;
  const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE file = CreateFileA(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, sharing, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    file = CreateFileA(lock_path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      SetLastError(code);
      *error = Describe("cannot create the lock file", lock_path);
      return false;
    }
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return true;
}

LockAttempt FileLock::TryLock(std::string* error) {
  OVERLAPPED whole{};
  if (LockFileEx(reinterpret_cast<HANDLE>(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &whole)) {
    return LockAttempt::kHeld;
  }
  if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING) return LockAttempt::kBusy;
  *error = Describe("cannot lock", path_);
  return LockAttempt::kError;
}

void SleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace zirori::sim::platform
