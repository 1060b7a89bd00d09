// Follows the command stream that a host writes in pieces, across calls on
// one port: ESC, the 23-character name, the length field, then the payload
// it announces. Says which bytes go on the line and where a command begins
// and ends there, so that one command keeps one line and one lock. Pure:
// no system calls, shared with the fuzz target.
//
// A command left unfinished is abandoned by the rule of
// wire::AbandonsUnfinished: a query, or a piece that begins like a new head
// (but for the payload's first piece when it fits what is owed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zirori::device {

// A run of one command's bytes to put on the line, in order.
struct LineSpan {
  std::string held;  // head bytes kept from earlier calls, sent before `bytes`
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  bool opens = false;      // the command's first bytes on the line: open it and take the lock first
  bool completes = false;  // the command's last byte: the line is let go after it
};

// Where a command left unfinished was when it was abandoned.
enum class Abandoned { kNone, kHeld, kOnLine };

struct FramingStep {
  bool ok = true;
  std::string error;                       // why the call's bytes continue no command
  Abandoned abandoned = Abandoned::kNone;  // what the call's first bytes abandoned
  std::vector<LineSpan> spans;             // empty when !ok: a failed call sends nothing
};

class CommandFraming {
 public:
  // One write call's bytes. The spans point into `bytes`.
  FramingStep Write(const unsigned char* bytes, std::size_t size);
  // Drops the command left unfinished (a query, a failure, the timeout).
  Abandoned Abandon();
  // A command has begun and its last byte has not come yet.
  bool Open() const { return !head_.empty(); }
  // Its payload has begun: it holds the line.
  bool OnLine() const { return on_line_; }
  uint64_t Owed() const { return owed_; }

 private:
  std::string head_;  // the head so far; 32 bytes once complete, until the command is
  uint64_t owed_ = 0; // payload bytes still to come once the head is complete
  uint64_t payload_got_ = 0;
  bool on_line_ = false;
};

}  // namespace zirori::device
