#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>  // realpath
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/modules.h"

namespace zirori::platform {

const char* const kLibraryFileName = "libZiRori.so.1";
const char* const kTransportFileName = "libtumonio.so";

ModuleHandle LoadModule(const std::string& path, std::string* error) {
  // RTLD_LOCAL keeps its symbols out of the global scope.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* message = dlerror();
    *error = message != nullptr ? message : "unknown dlopen failure";
  }
  return module;
}

ModuleHandle LoadModuleFile(const std::string& path, std::string* error) {
  // A path with a slash is opened as that file: the loader matches it against
  // the modules already loaded by their file, not by their soname, so a
  // second libtumonio.so loads beside the one that is running.
  return LoadModule(path, error);
}

void* FindSymbol(ModuleHandle module, const char* name) { return dlsym(module, name); }

void* FindOrdinal(ModuleHandle, unsigned) { return nullptr; }

bool UnloadModule(ModuleHandle module) { return dlclose(module) == 0; }

bool IsModuleLoaded(const std::string& path) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) return false;
  dlclose(module);
  return true;
}

bool LocateSystemModule(const std::string& name, std::string* path, std::string* error) {
  // Asked of the loader in a child process, a copy of this one: it loads the
  // module by the loader's own search and says which file it took. In this
  // process the module would stay loaded (a C++ module with unique symbols
  // outlives dlclose) and be the one a later load of `name` matches by soname.
  int channel[2];
  if (pipe(channel) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  const pid_t child = fork();
  if (child < 0) {
    *error = std::string("cannot start a process: ") + std::strerror(errno);
    close(channel[0]);
    close(channel[1]);
    return false;
  }
  if (child == 0) {
    close(channel[0]);
    void* module = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    link_map* map = nullptr;
    std::string answer;
    if (module == nullptr) {
      const char* message = dlerror();
      answer = "!" + std::string(message != nullptr ? message : "unknown dlopen failure");
    } else if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr ||
               map->l_name[0] != '/') {
      answer = "!the loader does not say which file " + name + " is";
    } else {
      char resolved[PATH_MAX];
      answer = realpath(map->l_name, resolved) != nullptr ? resolved : map->l_name;
    }
    const ssize_t ignored = write(channel[1], answer.data(), answer.size());
    static_cast<void>(ignored);
    _exit(0);
  }
  close(channel[1]);
  std::string answer;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(channel[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  close(channel[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (answer.empty() || answer[0] == '!') {
    *error = answer.empty() ? "the process that asked the loader gave no answer" : answer.substr(1);
    return false;
  }
  *path = answer;
  return true;
}

}  // namespace zirori::platform
