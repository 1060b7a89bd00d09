/*
 * Turns the bytes of successive write calls into spans for the line, keeping between calls only
 * the head so far and the payload count still owed. Write gathers a head first, then hands payload
 * on by pointer without copying it. A completed command or a failure resets the whole state, so an
 * empty head means that nothing is open.
 */
#include "command_framing.h"

#include <algorithm>

#include "wire.h"

namespace zirori::device {

using wire::kEsc;
using wire::kHeaderSize;

Abandoned CommandFraming::Abandon() {
  const Abandoned where = on_line_ ? Abandoned::kOnLine : head_.empty() ? Abandoned::kNone : Abandoned::kHeld;
  *this = CommandFraming{};
  return where;
}

FramingStep CommandFraming::Write(const unsigned char* bytes, std::size_t size) {
  FramingStep step;
  if (Open() && wire::AbandonsUnfinished({owed_ > 0, payload_got_, owed_}, bytes, size)) step.abandoned = Abandon();
  // Taken before the loop changes the state: if a later byte fails, even a command completed in
  // this call was not sent, as the spans are cleared.
  const Abandoned continued = on_line_ ? Abandoned::kOnLine : Open() ? Abandoned::kHeld : Abandoned::kNone;
  std::size_t used = 0;
  while (used < size) {
    if (head_.size() < kHeaderSize) {
      if (head_.empty() && bytes[used] != kEsc) {
        step.error = std::to_string(size - used) + " bytes that continue no command (a command begins with ESC)";
        break;
      }
      const std::size_t take = std::min(kHeaderSize - head_.size(), size - used);
      head_.append(reinterpret_cast<const char*>(bytes + used), take);
      used += take;
      if (head_.size() < kHeaderSize) break;
      wire::Header header;
      if (!wire::ParseHeader(head_, &header, &step.error)) break;
      owed_ = header.has_length ? header.length : 0;
      if (owed_ == 0) {
        step.spans.push_back({head_, nullptr, 0, true, true});
        *this = CommandFraming{};
      }
      continue;
    }
    const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(owed_, size - used));
    // With 10 bytes owed and 4 given, this span carries the head and opens; the next 6 bytes
    // complete.
    step.spans.push_back({on_line_ ? std::string() : head_, bytes + used, take, !on_line_, take == owed_});
    on_line_ = true;
    payload_got_ += take;
    owed_ -= take;
    used += take;
    if (owed_ == 0) *this = CommandFraming{};
  }
  if (!step.error.empty()) {
    step.ok = false;
    step.spans.clear();
    // The command this call continued is dropped with the call.
    Abandon();
    if (step.abandoned == Abandoned::kNone) step.abandoned = continued;
  }
  return step;
}

}  // namespace zirori::device
