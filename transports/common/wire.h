// The framing of the printer's command blocks and reply frames, written once
// for the simulated printer, the tool and the tests. Portable C++17; the
// sizes are the library's own (zirori/protocol.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zirori/protocol.h"

namespace zirori::wire {

using zirori::kEsc;
using zirori::kHeaderSize;
using zirori::kLengthFieldSize;
using zirori::kNameSize;

// ESC, the name filled with spaces to 23 characters, then the payload length as
// 8 digits, or 8 spaces when `payload_length` is negative (the form of length-less
// blocks). A longer name is cut at 23 characters; a length beyond 8 digits keeps
// its last 8.
std::string CommandHeader(std::string_view name, int64_t payload_length);

struct Header {
  std::string name;  // without its filling spaces
  bool has_length = false;
  uint64_t length = 0;
};
// Parses a 32-byte header; false and `error` when it is not ESC + name + (8 digits | 8 spaces).
bool ParseHeader(std::string_view bytes, Header* header, std::string* error);

// Whether `bytes` begin as a command header does (ESC, "P", name characters,
// then digits or spaces), as far as they go.
bool BeginsLikeHeader(const unsigned char* bytes, std::size_t size);

// A write command left unfinished, as the next write piece finds it.
struct Unfinished {
  bool header_whole = false;   // its 32 header bytes have all come
  uint64_t payload_got = 0;    // payload bytes that came since
  uint64_t payload_owed = 0;   // payload bytes still to come
};
// The one rule for a write left unfinished, kept by the device transport and
// the simulated printer alike: a query on its port abandons it, and so does
// a write piece that begins like a header, unless it is the payload's first
// piece and fits what is owed (data that happens to begin like a command,
// sent right behind the header that announced its size). The piece then
// starts the next command.
bool AbandonsUnfinished(const Unfinished& command, const unsigned char* bytes, std::size_t size);

// The reply frame: the payload's length as 8 digits, then the payload.
std::string ReplyFrame(std::string_view payload);

// Exactly 8 decimal digits -> true and the value.
bool ParseLengthField(std::string_view field, uint64_t* length);
// A length field of either form: 8 digits, or the 8 spaces of a block without payload.
bool IsLengthField(std::string_view field);

// The length field of `length`: 8 decimal digits (the last 8 of a longer number).
std::string LengthField(uint64_t length);

}  // namespace zirori::wire
