#include <windows.h>
#include <sddl.h>

#include "platform/append_file.h"

namespace zirori::platform {

namespace {

// A security descriptor whose DACL grants the process's user, and no one
// else, full access: the Windows form of creating a file with mode 0600.
class UserOnly {
 public:
  UserOnly() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    char buffer[256];
    DWORD size = 0;
    char* sid_text = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid_text)) {
      // Protected (no inherited entries), one entry: file all access for the user.
      const std::string sddl = std::string("D:P(A;;FA;;;") + sid_text + ")";
      ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr);
      LocalFree(sid_text);
    }
    CloseHandle(token);
  }
  ~UserOnly() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }
  UserOnly(const UserOnly&) = delete;
  UserOnly& operator=(const UserOnly&) = delete;
  PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

}  // namespace

bool AppendFile::Open(const std::string& path, std::string* error) {
  Close();
  const UserOnly user_only;
  if (user_only.descriptor() == nullptr) {
    *error = SystemError("cannot make a user-only security descriptor for", path);
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, user_only.descriptor(), FALSE};
  // Read and write, to see the last line's end and to cut a torn line off;
  // every write goes to the end under the lock. A reparse point (a symbolic
  // link, a junction) is opened itself, and refused, not followed.
  const HANDLE handle = CreateFileA(path.c_str(), FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                                      FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  file_.Reset(reinterpret_cast<std::intptr_t>(handle));
  if (!file_.IsOpen()) {
    *error = SystemError("cannot open", path);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) {
    *error = SystemError("cannot open", path);
    Close();
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *error = "cannot open " + path + ": it is a symbolic link, and a recording is never written through one "
             "(name the file it points to)";
    Close();
    return false;
  }
  if (GetFileType(handle) != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *error = "cannot open " + path + ": it is not a regular file";
    Close();
    return false;
  }
  path_ = path;
  return true;
}

bool AppendFile::AppendLine(const std::string& line, std::string* error) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file_.handle());
  // A byte far beyond any end serves as the appenders' lock: locking the
  // file's own bytes would stop its readers.
  OVERLAPPED lock{};
  lock.Offset = 0xFFFFFFFEu;
  lock.OffsetHigh = 0x7FFFFFFFu;
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock)) {
    *error = SystemError("cannot lock", path_);
    return false;
  }
  struct Unlock {
    HANDLE handle;
    OVERLAPPED* lock;
    ~Unlock() { UnlockFileEx(handle, 0, 1, 0, lock); }
  } unlock{handle, &lock};
  LARGE_INTEGER end{};
  if (!GetFileSizeEx(handle, &end)) {
    *error = SystemError("cannot append to", path_);
    return false;
  }
  char last = '\n';
  DWORD got = 0;
  OVERLAPPED at{};
  if (end.QuadPart > 0) {
    at.Offset = static_cast<DWORD>((end.QuadPart - 1) & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>((end.QuadPart - 1) >> 32);
    if (!ReadFile(handle, &last, 1, &got, &at) || got != 1) last = '\n';
  }
  // Under the lock, every line before this one is whole.
  if (SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) &&
      WriteAll(file_.handle(), last == '\n' ? line : "\n" + line)) {
    return true;
  }
  *error = SystemError("cannot append to", path_);
  if (SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && SetEndOfFile(handle)) {
    *error += "; the recording was cut back to its last whole line";
  } else {
    *error += "; the part written stays: " + SystemError("cannot cut back", path_);
  }
  return false;
}

}  // namespace zirori::platform
