/*
 * Reads a state file up to a limit, replaces it as a whole, and offers a lock file for exclusion
 * between processes. A replacement is written to a temporary file in the same folder, flushed,
 * closed and then renamed over the old one, so that a reader opening the path gets the old content
 * or the new, not a half-written mix. ReplaceWholeFile takes no lock itself; FileLock must be
 * opened before TryLock is called.
 */
#include <windows.h>

#include <algorithm>

#include "platform/state_file.h"

namespace zirori::platform {

// No link is resolved here: the target is the path as given, and the call cannot fail.
bool ResolveStateFile(const std::string& path, std::string* target, std::string*) {
  *target = path;
  return true;
}

ReadResult ReadStateFile(const std::string& path, std::size_t limit, std::string* content, std::string* error) {
  // Others may rename over the file while it is open. A reparse point is
  // opened as itself, which is no regular file.
  SystemFile file;
  // FILE_FLAG_BACKUP_SEMANTICS lets a directory open as well, so that it reaches the regular-file
  // check below with its own message.
  file.Reset(reinterpret_cast<std::intptr_t>(
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
  if (!file.IsOpen()) {
    // Taken before SystemError is called, since later system calls may overwrite the thread's last
    // error.
    const DWORD code = GetLastError();
    *error = SystemError("cannot open", path);
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ReadResult::kMissing : ReadResult::kError;
  }
  const HANDLE handle = reinterpret_cast<HANDLE>(file.handle());
  BY_HANDLE_FILE_INFORMATION info{};
  // The type is asked first: a name that opens a pipe or a console is turned away before anything
  // is read from it.
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    *error = "the state file " + path + " is not a regular file: it is not read";
    return ReadResult::kError;
  }
  // Refusals above leave the caller's content untouched; a read error below can leave part of the
  // file in it.
  content->clear();
  char chunk[65536];
  // A longer file is cut at the limit and still gives kOk. With a limit of 100,000 the requests
  // are 65,536 and then 34,464 bytes.
  while (content->size() < limit) {
    DWORD n = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(sizeof chunk, limit - content->size()));
    if (!ReadFile(handle, chunk, wanted, &n, nullptr)) {
      *error = SystemError("cannot read", path);
      return ReadResult::kError;
    }
    // A successful read of zero bytes is the end of the file.
    if (n == 0) break;
    content->append(chunk, n);
  }
  return ReadResult::kOk;
}

namespace {

// Creates a file beside `path` under a name that no file has (CREATE_NEW
// never opens what exists, nor follows a reparse point in its place).
HANDLE CreateTemporary(const std::string& path, DWORD attributes, std::string* name) {
  // The counter separates names made within this process; the tick count helps against leftovers
  // of an earlier process with the same id.
  static unsigned made = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = path + ".tmp." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(++made) + "." +
            std::to_string(GetTickCount64());
    const HANDLE file = CreateFileA(name->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // Another name is tried only when this one is taken. Other errors return at once, with the
    // last error still set for the caller's message.
    if (file != INVALID_HANDLE_VALUE || (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)) {
      return file;
    }
  }
  return INVALID_HANDLE_VALUE;
}

// The number of names (hard links) of the file at `path`; 1 when unknown.
DWORD LinkCount(const std::string& path) {
  // Access 0 asks for metadata alone, so the count needs no right to read the content.
  const HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  BY_HANDLE_FILE_INFORMATION info{};
  const DWORD links = GetFileInformationByHandle(file, &info) ? info.nNumberOfLinks : 1;
  CloseHandle(file);
  return links;
}

}  // namespace

bool ReplaceWholeFile(const std::string& path, const std::string& content, std::string* error) {
  const std::string prefix = "cannot write the state file " + path + ": ";
  const DWORD attributes = GetFileAttributesA(path.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  // Checked up front: the rename would fail on a read-only file with ERROR_ACCESS_DENIED, which
  // the loop below would keep retrying.
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    *error = prefix + "it is read-only";
    return false;
  }
  const DWORD links = exists ? LinkCount(path) : 1;
  if (links > 1) {
    *error = prefix + "it has " + std::to_string(links) + " names (hard links), which replacing it would part: give it one name";
    return false;
  }
  // The new file takes the old one's attributes (hidden, not indexed, ...).
  const DWORD kept = exists ? (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                             FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM))
                            : 0;
  std::string temporary;
  // FILE_ATTRIBUTE_NORMAL is valid only by itself, so it stands in when there is nothing to keep.
  HANDLE file = CreateTemporary(path, kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL, &temporary);
  if (file == INVALID_HANDLE_VALUE) {
    *error = prefix + SystemError("cannot create a temporary file beside it as", temporary);
    return false;
  }
  // The flush comes before the rename, so that the path does not point to data that has yet to
  // reach the disk.
  const bool ok = WriteAll(reinterpret_cast<std::intptr_t>(file), content) && FlushFileBuffers(file);
  // CloseHandle stands first so that it runs after a failed write too; the file was opened without
  // sharing and could not be deleted while open.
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
    // Up to 201 tries with 200 pauses of 10 ms, about two seconds or more. A lasting denial, such
    // as missing rights, also waits that long.
    if (attempt >= 200 || (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED)) break;
    Sleep(10);
  }
  *error = prefix + SystemError("cannot replace it with", temporary);
  // Deleted after the message is built, because this call may change the last error.
  DeleteFileA(temporary.c_str());
  return false;
}

bool FileLock::Open(const std::string& lock_path, std::string* error) {
  path_ = lock_path;
  const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // A reparse point in its place is opened as itself, not followed.
  HANDLE file = CreateFileA(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, sharing, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // An existing lock file that this user may read but not write still serves: LockFileEx accepts
    // a handle with read access.
    file = CreateFileA(lock_path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      // Reports why the first open failed, not the read-only fallback.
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
  // Locks the one byte at offset 0, which may lie past the end, so an empty file works. It does
  // not wait, and kBusy leaves the error text unset.
  if (LockFileEx(reinterpret_cast<HANDLE>(file_.handle()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &whole)) {
    return LockAttempt::kHeld;
  }
  if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING) return LockAttempt::kBusy;
  *error = SystemError("cannot lock", path_);
  return LockAttempt::kError;
}

}  // namespace zirori::platform
