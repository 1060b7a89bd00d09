// The printer's log of what reached it: one line per command received
// whole, per command dropped and per run of bytes that began no command,
// so that a test can assert what the printer got, not only what the host
// was told. The lines (fields apart by one space, the name last, as sent,
// with \xHH for a backslash and for bytes outside ' '..'~'):
//
//   received LINE LENGTH CRC32 NAME
//   dropped LINE REASON GOT ANNOUNCED NAME
//   skipped LINE COUNT
//
// LINE is pty or tcp; LENGTH the payload's length and CRC32 its CRC-32 in
// 8 upper-case hex digits; REASON connection-ended or new-head; GOT the
// payload bytes that came of ANNOUNCED, which is - when the head itself
// was cut (NAME is then what came of the name).
#pragma once

#include <cstdint>
#include <string>

#include "command_reader.h"

namespace zirori::printer {

struct LogEntry {
  enum class Kind { kReceived, kDropped, kSkipped };
  Kind kind = Kind::kReceived;
  std::string line;  // "pty" or "tcp"
  std::string name;
  uint64_t length = 0;     // received: payload length; dropped: payload bytes that came; skipped: bytes
  int64_t announced = -1;  // dropped: the payload length announced; -1 when the head was cut
  uint32_t crc = 0;        // received
  DropReason reason = DropReason::kConnectionEnded;  // dropped

  bool operator==(const LogEntry& other) const;
};

// The entry for a step on `line`; false for a step that ends no command (a
// write's piece before its last).
bool EntryOf(const Step& step, const std::string& line, LogEntry* entry);

// The line, without its newline.
std::string LogLine(const LogEntry& entry);
// false when `text` is not a line of the log.
bool ParseLogLine(const std::string& text, LogEntry* entry);

}  // namespace zirori::printer
