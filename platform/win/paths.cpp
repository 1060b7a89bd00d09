/*
 * Windows path helpers that accept both slashes as separators and join paths with backslashes; the
 * per-user folder comes from the environment, and an empty string reports that it is unset.
 */
#include <windows.h>

#include "platform/environment.h"
#include "platform/paths.h"

namespace zirori::platform {

const char* const kExecutableSuffix = ".exe";

bool IsAbsolutePath(const std::string& path) {
  // The slash after the colon is required: "C:x" depends on the drive's current directory, so it
  // counts as relative.
  const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  const bool unc = path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
  return drive || unc;
}

std::string JoinPath(const std::string& directory, const std::string& relative) {
  std::string result = directory + "\\" + relative;
  for (char& c : result) {
    if (c == '/') c = '\\';
  }
  return result;
}

std::string ExecutableDirectory() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string result(path, n);
  return result.substr(0, result.find_last_of("\\/"));
}

void MakeParents(const std::string& path) {
  // From the fourth character: the drive's root ("C:\") is no folder to make.
  for (std::size_t slash = path.find_first_of("\\/", 3); slash != std::string::npos;
       slash = path.find_first_of("\\/", slash + 1)) {
    // Text after the last slash is not created: "C:\a\b\f.txt" makes C:\a, then C:\a\b. The result
    // goes unchecked, as a folder that already exists fails here too.
    CreateDirectoryA(path.substr(0, slash).c_str(), nullptr);
  }
}

const char* const kUserStateFolders = "LOCALAPPDATA is not set";

std::string UserStateFolder() {
  const std::string folder = EnvironmentValue("LOCALAPPDATA");
  return folder.empty() ? "" : folder + "\\ZiRori";
}

}  // namespace zirori::platform
