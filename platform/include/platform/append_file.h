// A recording file, appended to line by line by every process that records
// into it.
#pragma once

#include <string>

#include "platform/files.h"

namespace zirori::platform {

// A recording opened for appending, created readable and writable by its
// user only. A symbolic link (on Windows a reparse point) is refused, not
// followed, and so is anything but a regular file: a link planted in a
// shared folder cannot turn the recording against a file of its user's.
class AppendFile {
 public:
  bool Open(const std::string& path, std::string* error);
  void Close() { file_.Close(); }
  // Appends `line` (one call, ending in "\n") under a lock that every
  // appender takes, with writes to the system, so that nothing waits in a
  // buffer of the process. A line goes in whole or not at all: when a write
  // fails or falls short (a full disk), the file is cut back to where it
  // ended, and `error` says so. After a last line without its line end (a
  // file edited by hand) the line end comes first.
  bool AppendLine(const std::string& line, std::string* error);

 private:
  SystemFile file_;
  std::string path_;
};

}  // namespace zirori::platform
