/*
 * Gives the simulator its Win32 side: where the state file lives, how its content is replaced, the
 * lock between processes and the nap between attempts at it. The engine opens a FileLock, polls
 * TryLock until it is held, then reads the state and hands the new text to ReplaceWholeFile. The
 * lock sits on a file of its own, because the state file itself is swapped by a rename.
 */
#include <windows.h>

#include "sim_platform.h"

namespace zirori::sim::platform {

namespace {

using transport::platform::SystemError;
using transport::platform::WriteAll;

// Creates every folder of `path` up to its last separator.
void MakeParents(const std::string& path) {
  // The search starts at index 3 to pass over a drive root: for C:\Users\me\x.json the first
  // folder tried is C:\Users.
  for (std::size_t slash = path.find_first_of("\\/", 3); slash != std::string::npos;
       slash = path.find_first_of("\\/", slash + 1)) {
    // The result is ignored, since a folder that already exists makes the call fail too.
    CreateDirectoryA(path.substr(0, slash).c_str(), nullptr);
  }
}

}  // namespace

std::string DefaultStatePath() {
  std::string folder = EnvironmentValue("LOCALAPPDATA");
  if (folder.empty()) folder = EnvironmentValue("TEMP");
  if (folder.empty()) folder = ".";
  const std::string path = folder + "\\ZiRori\\sim-printer.json";
  MakeParents(path);
  return path;
}

std::string ResolveLinks(const std::string& path) { return path; }

bool ReplaceWholeFile(const std::string& path, const std::string& content, std::string* error) {
  const std::string prefix = "cannot write the state file " + path + ": ";
  const DWORD attributes = GetFileAttributesA(path.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  // Refused up front: the rename below would meet access denied on a read-only target and be
  // retried for two seconds.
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
    *error = prefix + SystemError("cannot create", temporary);
    return false;
  }
  const bool ok = WriteAll(reinterpret_cast<std::intptr_t>(file), content) && FlushFileBuffers(file);
  // CloseHandle stands first so that it runs even after a failed write; the rename needs the
  // unshared handle closed.
  if (!CloseHandle(file) || !ok) {
    *error = prefix + SystemError("cannot write", temporary);
    DeleteFileA(temporary.c_str());
    return false;
  }
  // A reader that opened the file without sharing its deletion (a virus
  // scanner, an editor) blocks the rename for a moment: try again a while.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD code = GetLastError();
    // Only these two codes are worth waiting for. At most 200 naps of 10 ms follow, about two
    // seconds; another code ends the loop at once.
    if (attempt >= 200 || (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED)) break;
    Sleep(10);
  }
  *error = prefix + SystemError("cannot replace it with", temporary);
  DeleteFileA(temporary.c_str());
  return false;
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
      // The second open has overwritten the first one's code, and the message is about creating
      // the file.
      SetLastError(code);
      *error = SystemError("cannot create the lock file", lock_path);
      return false;
    }
  }
  file_.Reset(reinterpret_cast<std::intptr_t>(file));
  return true;
}

LockAttempt FileLock::TryLock(std::string* error) {
  OVERLAPPED whole{};
  // Locks one byte at offset 0, which works on an empty file too. Processes exclude each other
  // only by locking the same range.
  if (LockFileEx(reinterpret_cast<HANDLE>(file_.handle()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &whole)) {
    return LockAttempt::kHeld;
  }
  if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING) return LockAttempt::kBusy;
  *error = SystemError("cannot lock", path_);
  return LockAttempt::kError;
}

void SleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace zirori::sim::platform
