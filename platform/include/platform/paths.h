// Paths and folders: how the platform spells them, where the running program
// is, and the folder of this user's state.
#pragma once

#include <string>

namespace zirori::platform {

// ".exe" on Windows, empty elsewhere.
extern const char* const kExecutableSuffix;

// A path that does not depend on the current folder (on Windows a drive and
// a separator, or a UNC path: "C:file" and "\file" depend on the current
// drive or folder).
bool IsAbsolutePath(const std::string& path);
// `relative` uses '/'; the result uses the platform's separator.
std::string JoinPath(const std::string& directory, const std::string& relative);
// The folder of the running executable, without a trailing separator.
std::string ExecutableDirectory();
// Creates every folder of `path` up to its last separator. Folders that
// exist or cannot be made are left: the use of the path fails then.
void MakeParents(const std::string& path);

// ZiRori's folder of this user's state, in a folder of the user's own: on
// Linux zirori/ in the first of $XDG_STATE_HOME, $HOME/.local/state and
// $XDG_RUNTIME_DIR that is set and absolute (never a folder that all users
// share), on Windows ZiRori\ in %LOCALAPPDATA%. "" when none of them is set;
// kUserStateFolders says which they are.
std::string UserStateFolder();
extern const char* const kUserStateFolders;

}  // namespace zirori::platform
