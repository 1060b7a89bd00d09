#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/paths.h"

namespace zirori::platform {

const char* const kExecutableSuffix = "";

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string JoinPath(const std::string& directory, const std::string& relative) {
  return directory + "/" + relative;
}

std::string ExecutableDirectory() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string result(path, static_cast<std::size_t>(n));
  return result.substr(0, result.find_last_of('/'));
}

void MakeParents(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
  }
}

const char* const kUserStateFolders = "none of XDG_STATE_HOME, HOME and XDG_RUNTIME_DIR is set";

std::string UserStateFolder() {
  // Only absolute folders count, as the XDG rules have it.
  const std::string state_home = EnvironmentValue("XDG_STATE_HOME");
  const std::string home = EnvironmentValue("HOME");
  const std::string runtime = EnvironmentValue("XDG_RUNTIME_DIR");
  if (IsAbsolutePath(state_home)) return state_home + "/zirori";
  if (IsAbsolutePath(home)) return home + "/.local/state/zirori";
  if (IsAbsolutePath(runtime)) return runtime + "/zirori";
  return "";
}

}  // namespace zirori::platform
