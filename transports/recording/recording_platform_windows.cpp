#include <windows.h>
#include <sddl.h>

#include "recording_platform.h"

namespace zirori::recording::platform {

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

void SetEnvironmentValue(const char* name, const std::string& value) { SetEnvironmentVariableA(name, value.c_str()); }

bool IsAbsolutePath(const std::string& path) {
  // A drive and a separator, or a UNC path; "C:file" and "\file" depend on the current drive or folder.
  const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  const bool unc = path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
  return drive || unc;
}

bool AppendFile::Open(const std::string& path, std::string* error) {
  Close();
  const UserOnly user_only;
  if (user_only.descriptor() == nullptr) {
    *error = transport::platform::SystemError("cannot make a user-only security descriptor for", path);
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, user_only.descriptor(), FALSE};
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end.
  file_.Reset(reinterpret_cast<std::intptr_t>(CreateFileA(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                                          FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!file_.IsOpen()) {
    *error = transport::platform::SystemError("cannot open", path);
    return false;
  }
  path_ = path;
  return true;
}

void* LoadModuleFile(const std::string& path, std::string* error) {
  // With a full path the loader opens that file: a module already loaded
  // under the same base name (the record module itself is TUMONIO.DLL) is
  // matched by name only for a load without a path. The altered search path
  // finds the module's own dependencies in its folder first.
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) *error = "LoadLibraryEx(" + path + ") failed with error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
}

void* FindSymbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

bool LocateSystemModule(const std::string& name, std::string* path, std::string* error) {
  HMODULE module = LoadLibraryA(name.c_str());
  if (module == nullptr) {
    *error = "LoadLibrary(" + name + ") failed with error " + std::to_string(GetLastError());
    return false;
  }
  char file[MAX_PATH];
  const DWORD n = GetModuleFileNameA(module, file, MAX_PATH);
  FreeLibrary(module);
  if (n == 0 || n >= MAX_PATH) {
    *error = "the loader does not say which file " + name + " is";
    return false;
  }
  *path = std::string(file, n);
  if (GetModuleHandleA(name.c_str()) != nullptr) {
    *error = *path + " stays loaded after it was released, so it would be bound in place of the record module";
    return false;
  }
  return true;
}

}  // namespace zirori::recording::platform
