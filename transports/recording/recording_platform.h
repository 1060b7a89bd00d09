// What the record and replay transports and the tool need of the platform:
// the environment, a recording file opened for append, whole files, and
// modules loaded by their full path. One implementation per platform.
#pragma once

#include <string>

#include "platform.h"

namespace zirori::recording::platform {

using transport::platform::EnvironmentValue;
// Sets it for this process and the modules it loads (and its children).
void SetEnvironmentValue(const char* name, const std::string& value);
bool IsAbsolutePath(const std::string& path);

// A file opened for appending, created readable and writable by its user
// only. Each Append is one write to the system, so nothing waits in a buffer
// of the process.
class AppendFile {
 public:
  bool Open(const std::string& path, std::string* error);
  void Close() { file_.Close(); }
  bool Append(const std::string& text, std::string* error) {
    if (transport::platform::WriteAll(file_.handle(), text)) return true;
    *error = transport::platform::SystemError("cannot append to", path_);
    return false;
  }

 private:
  transport::platform::SystemFile file_;
  std::string path_;
};

// Loads the module at `path` (a full path) as a module of its own, even when
// a module of the same file name is already loaded; null and the reason in
// `error` when it cannot. Such a module is never released.
void* LoadModuleFile(const std::string& path, std::string* error);
void* FindSymbol(void* module, const char* name);
// The file that the system's loader takes for a module loaded by `name`
// alone, found by loading it where it cannot become the module bound by that
// name (Linux: in a child process; Windows: loaded and released again, and
// refused when it stays loaded). False when it cannot be found.
bool LocateSystemModule(const std::string& name, std::string* path, std::string* error);

}  // namespace zirori::recording::platform
