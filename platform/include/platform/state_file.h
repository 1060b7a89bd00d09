// The simulated printer's state file: its links checked, read without
// waiting, replaced atomically, and a lock between the processes that share
// it.
#pragma once

#include <cstddef>
#include <string>

#include "platform/files.h"

namespace zirori::platform {

// The file that the state file `path` names once its symbolic links are
// followed, in `target` (always `path` on Windows). Refused, with `error`
// in one line: a link that belongs to a user other than this one and root,
// and a folder on the way (the state file's, a link's) that users other
// than its owner may write and that is not sticky: in such a place another
// user could plant a link that this user's writes would follow.
bool ResolveStateFile(const std::string& path, std::string* target, std::string* error);

// Reads at most `limit` bytes of the state file, never waiting: anything
// but a regular file (a FIFO, a device, a folder) is refused unread.
// kMissing when it does not exist.
ReadResult ReadStateFile(const std::string& path, std::size_t limit, std::string* content, std::string* error);

// Writes `content` to a temporary file beside `path` and renames it over
// `path`, so that a reader sees the old file or the new one, never a mix.
// The temporary file gets a name no file has (created exclusively, no link
// followed), so nothing planted under that name is ever written. An
// existing file keeps its permissions and owner. Refused: a file that the
// user may not write (on Linux: without any write permission, also for
// root; on Windows: read-only), and one of several names (hard links),
// which a rename would part. On failure `error` is one line naming the
// file, and the file is as it was.
bool ReplaceWholeFile(const std::string& path, const std::string& content, std::string* error);

enum class LockAttempt { kHeld, kBusy, kError };

// An exclusive lock between processes, held on a lock file beside the state
// file until the object is destroyed.
class FileLock {
 public:
  // Opens the lock file, creating it when missing; one that cannot be
  // created is opened for reading when it exists (a lock works on it too).
  // A link in its place is not followed (the open fails).
  bool Open(const std::string& lock_path, std::string* error);
  // One attempt to take the lock, without waiting.
  LockAttempt TryLock(std::string* error);

 private:
  std::string path_;
  SystemFile file_;  // closing it releases the lock
};

}  // namespace zirori::platform
