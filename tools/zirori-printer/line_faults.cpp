/*
 * Turns fault words into settings, prints those settings back as words, and applies them to reply
 * frames. Faults add up over successive ApplyFault calls until "none" clears them; ShapeReply then
 * works on a copy of the frame, in a fixed order.
 */
#include "line_faults.h"

#include <cstdlib>

namespace zirori::printer {

const char* const kUnsolicitedBytes = "\r\nREADY\x1B?\r\n";

namespace {

struct Flag {
  const char* name;
  bool LineFaults::*field;
};
constexpr Flag kFlags[] = {{"cut", &LineFaults::cut},
                           {"hangup", &LineFaults::hangup},
                           {"garbage", &LineFaults::garbage},
                           {"long", &LineFaults::long_reply},
                           {"unsolicited", &LineFaults::unsolicited}};

}  // namespace

bool ApplyFault(const std::string& text, LineFaults* faults, std::string* error) {
  if (text == "none") {
    *faults = LineFaults{};
    return true;
  }
  // A flag is only ever switched on here; switching one off takes "none".
  for (const Flag& flag : kFlags) {
    if (text == flag.name) {
      faults->*flag.field = true;
      return true;
    }
  }
  // At most 7 digits, so the largest delay, 9999999, fits 32 bits.
  if (text.compare(0, 6, "delay=") == 0 && text.size() > 6 && text.size() <= 13 &&
      text.find_first_not_of("0123456789", 6) == std::string::npos) {
    faults->delay_ms = static_cast<uint32_t>(std::strtoul(text.c_str() + 6, nullptr, 10));
    return true;
  }
  if (text.compare(0, 5, "only=") == 0 && text.size() > 5 && text.size() <= 5 + 23) {
    faults->only = text.substr(5);
    return true;
  }
  *error = "unknown fault \"" + text + "\" (none, delay=MS, cut, hangup, garbage, long, unsolicited, only=NAME)";
  return false;
}

std::string Describe(const LineFaults& faults) {
  std::string text;
  if (faults.delay_ms > 0) text += " delay=" + std::to_string(faults.delay_ms);
  for (const Flag& flag : kFlags) {
    if (faults.*flag.field) text += std::string(" ") + flag.name;
  }
  if (!faults.only.empty()) text += " only=" + faults.only;
  // Every part was added with a leading space; the first one is cut off.
  return text.empty() ? "none" : text.substr(1);
}

bool Answers(const LineFaults& faults, const std::string& name) { return faults.only.empty() || name == faults.only; }

Outgoing ShapeReply(const std::string& frame, const LineFaults& faults) {
  Outgoing out{frame, false};
  if (faults.garbage) out.bytes.replace(0, 8, "12ab!?78");
  if (faults.long_reply) out.bytes += "EXTRA-BYTES-16..";
  // Halving comes after the long fault: a 24-byte frame grows to 40 and 20 go out. Returning here
  // leaves out the unsolicited bytes.
  if (faults.cut || faults.hangup) {
    out.bytes.resize(out.bytes.size() / 2);
    out.hang_up_after = faults.hangup;
    return out;
  }
  if (faults.unsolicited) out.bytes += kUnsolicitedBytes;
  return out;
}

}  // namespace zirori::printer
