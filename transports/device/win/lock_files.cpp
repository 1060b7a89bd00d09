/*
 * Settles the folder of the lock files, names them, opens them and tries to lock them. The steps
 * build on each other: LockFolder gives the folder, TcpLockPath or DeviceLockPath makes a path in
 * it, OpenLockFile turns the path into a handle, and TryLock takes that handle. A refused folder
 * is an error, but a file that cannot be used is only a notice, because the exchange can go on
 * without its lock. A returned handle belongs to the caller: nothing here unlocks or closes it.
 */
#include "lock_files.h"

#include <windows.h>

#include <cctype>

#include "device_transport.h"
#include "endpoint_checks.h"
#include "host_lookup.h"
#include "platform/environment.h"

namespace zirori::device {
namespace {

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// C:\..., C:/... or \\server\share\...
bool IsAbsolute(const std::string& path) {
  const auto slash = [](char c) { return c == '\\' || c == '/'; };
  // The size test comes first and keeps the indexes in range. "C:locks" and "\locks" are both
  // refused, since they still depend on a current folder or drive.
  return (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && slash(path[2])) ||
         (path.size() >= 3 && slash(path[0]) && slash(path[1]));
}

std::string Unusable(const std::string& path, const std::string& why) {
  return "the lock file " + path + " cannot be used (" + why + "): the exchange goes ahead without the printer's lock";
}

}  // namespace

bool LockFolder(std::string* folder, std::string* error) {
  const std::string named = zirori::platform::EnvironmentValue(ZIRORI_DEVICE_LOCK_DIR_VARIABLE);
  if (named.empty()) {
    // %ProgramData% lets every user make files in a folder made there.
    *folder = ProgramDataPath("locks");
    // The parent goes first, as CreateDirectoryA makes one level only. The results are not looked
    // at: the call also fails when the folder is already there.
    CreateDirectoryA(ProgramDataPath("").c_str(), nullptr);
    CreateDirectoryA(folder->c_str(), nullptr);
    return true;
  }
  std::string why;
  if (!IsAbsolute(named)) {
    why = "not an absolute path";
  } else if (GetFileAttributesA(named.c_str()) == INVALID_FILE_ATTRIBUTES) {
    why = "no such file or folder";
  } else if (!IsFolder(named)) {
    why = "not a folder";
  }
  if (!why.empty()) {
    *error = std::string(ZIRORI_DEVICE_LOCK_DIR_VARIABLE) + "=" + named +
             " is refused: the absolute path of an existing folder is needed (" + why + ")";
    return false;
  }
  *folder = named;
  return true;
}

bool TcpLockPath(const std::string& folder, const void* address, unsigned length, std::string* path) {
  std::string key;
  if (!TcpLockKey(address, length, &key)) return false;
  for (char& c : key) {
    if (c == ':') c = '-';
  }
  *path = folder + "\\zirori-tcp-" + key + ".lock";
  return true;
}

std::string DeviceLockPath(const std::string& folder, const std::string& key) {
  return folder + "\\zirori-" + key + ".lock";
}

std::intptr_t OpenLockFile(const std::string& path, std::string* notice) {
  // FILE_FLAG_OPEN_REPARSE_POINT: a link is opened as itself, and refused below.
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *notice = Unusable(path, SystemErrorText(GetLastError()));
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info {};
  // Asked of the open handle, not of the path, so the answer is about the very file that will be
  // locked.
  if (!GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    *notice = Unusable(path, "a link or not a regular file");
    return -1;
  }
  return reinterpret_cast<std::intptr_t>(handle);
}

bool TryLock(std::intptr_t handle) {
  // Zeroed, it starts the range at offset 0, and one byte is locked. Windows allows a range beyond
  // the end of a file, so an empty lock file will do.
  OVERLAPPED at {};
  return LockFileEx(reinterpret_cast<HANDLE>(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &at) != 0;
}

}  // namespace zirori::device
