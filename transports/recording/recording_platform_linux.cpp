#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "recording_platform.h"

namespace zirori::recording::platform {

namespace {

std::string Describe(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

std::string LoaderError() {
  const char* message = dlerror();
  return message != nullptr ? message : "unknown dlopen failure";
}

}  // namespace

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void SetEnvironmentValue(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::string& path, std::string* error) {
  Close();
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = Describe("cannot open", path);
    return false;
  }
  handle_ = fd;
  path_ = path;
  return true;
}

void AppendFile::Close() {
  if (handle_ != -1) close(static_cast<int>(handle_));
  handle_ = -1;
  path_.clear();
}

bool AppendFile::Append(const std::string& text, std::string* error) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(static_cast<int>(handle_), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = Describe("cannot append to", path_);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* content, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = Describe("cannot open", path);
    return false;
  }
  content->clear();
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = Describe("cannot read", path);
      close(fd);
      return false;
    }
    if (n == 0) break;
    content->append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

void* LoadModuleFile(const std::string& path, std::string* error) {
  // A path with a slash is opened as that file: the loader matches it against
  // the modules already loaded by their file, not by their soname, so a
  // second libtumonio.so loads beside the one that is running. RTLD_LOCAL
  // keeps its symbols out of the global scope.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) *error = LoaderError();
  return module;
}

void* FindSymbol(void* module, const char* name) { return dlsym(module, name); }

bool LocateSystemModule(const std::string& name, std::string* path, std::string* error) {
  // Loaded in a link-map namespace of its own, the module is found by the
  // loader's usual search, yet never becomes the module that a later load of
  // `name` in the process's own namespace matches by soname. (A plain dlopen
  // would keep it there: a C++ module with unique symbols stays loaded after
  // dlclose.)
  void* module = dlmopen(LM_ID_NEWLM, name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    *error = LoaderError();
    return false;
  }
  link_map* map = nullptr;
  const bool found = dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
                     map->l_name[0] == '/';
  if (found) {
    char resolved[PATH_MAX];
    *path = realpath(map->l_name, resolved) != nullptr ? resolved : map->l_name;
  }
  dlclose(module);
  if (!found) *error = "the loader does not say which file " + name + " is";
  return found;
}

}  // namespace zirori::recording::platform
