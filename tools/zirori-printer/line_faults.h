// The faults that the line printer adds to the simulated printer's own:
// they change how a reply frame goes out on the line.
#pragma once

#include <cstdint>
#include <string>

namespace zirori::printer {

struct LineFaults {
  uint32_t delay_ms = 0;     // the reply goes out this much later
  bool cut = false;          // only the first half of the frame goes out; the rest never
  bool hangup = false;       // the first half, then the line is hung up
  bool garbage = false;      // the length field is not 8 digits
  bool long_reply = false;   // 16 bytes more than the length field announces
  bool unsolicited = false;  // after the reply, bytes that answer no command
  std::string only;          // when set: a query of another name gets no reply, as a printer that lacks it
};

// "none", "delay=MS", "cut", "hangup", "garbage", "long", "unsolicited",
// "only=NAME";
// false with `error` for anything else. "none" clears every fault.
bool ApplyFault(const std::string& text, LineFaults* faults, std::string* error);
std::string Describe(const LineFaults& faults);
// Whether the query `name` is carried out and answered.
bool Answers(const LineFaults& faults, const std::string& name);

// What goes on the line for one reply frame.
struct Outgoing {
  std::string bytes;
  bool hang_up_after = false;  // hang up the line once `bytes` are out
};
Outgoing ShapeReply(const std::string& frame, const LineFaults& faults);

// The bytes of the unsolicited fault: no frame, no digits, an ESC among them.
extern const char* const kUnsolicitedBytes;

}  // namespace zirori::printer
