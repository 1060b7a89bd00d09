/*
 * Takes a reply apart in one loop that switches its target as bytes arrive: the length field goes
 * to a local buffer, payload to the caller's buffer while it fits, the remainder to a scratch
 * buffer. The count consumed drives both the switch and the end of the loop. Reading on past the
 * capacity leaves the source exactly at the frame's end.
 */
#include "frame_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "wire.h"

namespace zirori::device {
namespace {

using wire::kLengthFieldSize;
constexpr std::size_t kDiscardChunk = 4096;

// The field as it can be printed in one line: other bytes as \xNN.
std::string Printable(const unsigned char* bytes, std::size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char c = bytes[i];
    // Backslash and quote are escaped too, so an escape cannot be confused with literal text
    // inside the quoted message; a newline becomes \x0a.
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      text += static_cast<char>(c);
    } else {
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 15];
    }
  }
  return text;
}

}  // namespace

FrameResult ReadFrame(ByteSource& source, unsigned char* out, uint32_t capacity) {
  FrameResult result;
  unsigned char field[kLengthFieldSize];
  unsigned char discard[kDiscardChunk];
  // Starts as the field's size alone. With 100 payload bytes announced it becomes 108; a capacity
  // of 20 then stores the field and 12 payload bytes, and 88 are dropped.
  uint64_t total = kLengthFieldSize;  // the frame's size, known once the field is read
  bool have_field = false;

  while (result.consumed < total) {
    // The field goes to its own buffer; payload bytes to `out` while they
    // fit, else to the discard buffer. Never more than the frame has left.
    unsigned char* target;
    std::size_t room;
    if (!have_field) {
      target = field + result.consumed;
      room = kLengthFieldSize - static_cast<std::size_t>(result.consumed);
    } else if (result.consumed < capacity) {
      target = out + result.consumed;
      room = static_cast<std::size_t>(std::min<uint64_t>(capacity - result.consumed, total - result.consumed));
    } else {
      target = discard;
      room = static_cast<std::size_t>(std::min<uint64_t>(kDiscardChunk, total - result.consumed));
    }
    std::size_t got = 0;
    std::string why;
    const ByteSource::Result read = source.Read(target, room, &got, &why);
    // A read of 0 bytes would make no progress, and one beyond the room would have overrun the
    // target, so both end the frame even when reported as data.
    if (read != ByteSource::Result::kData || got == 0 || got > room) {
      if (read == ByteSource::Result::kData) why = "the source returned " + std::to_string(got) + " bytes";
      // Only a timeout before the first byte counts as no reply; a stream that ends there is
      // reported as stopped after 0 characters.
      if (result.consumed == 0 && read == ByteSource::Result::kTimeout) {
        result.error = "no reply " + why;
      } else if (!have_field) {
        result.error = "the reply stopped after " + std::to_string(result.consumed) + " of the 8 length characters: " + why;
      } else {
        result.error = "the reply stopped after " + std::to_string(result.consumed - kLengthFieldSize) + " of the " +
                       std::to_string(result.payload_length) + " payload bytes it announced: " + why;
      }
      return result;
    }
    result.consumed += got;
    if (!have_field && result.consumed == kLengthFieldSize) {
      if (!wire::ParseLengthField(std::string_view(reinterpret_cast<const char*>(field), kLengthFieldSize), &result.payload_length)) {
        result.error = "the reply's length field \"" + Printable(field, kLengthFieldSize) + "\" is not 8 decimal digits";
        return result;
      }
      have_field = true;
      total = kLengthFieldSize + result.payload_length;
      // The field is part of what the caller receives, cut if need be: a capacity of 4 keeps 4
      // digits, and the whole payload is then dropped.
      const std::size_t kept = std::min<std::size_t>(kLengthFieldSize, capacity);
      if (kept > 0) std::memcpy(out, field, kept);
    }
  }
  result.stored = static_cast<uint32_t>(std::min<uint64_t>(total, capacity));
  result.ok = true;
  return result;
}

}  // namespace zirori::device
