/*
 * Builds and parses the fixed-size command headers and length fields, and decides whether a new
 * write piece continues an unfinished command or replaces it. Both header parsers rest on the same
 * layout: ESC, name, length field.
 */
#include "wire.h"

namespace zirori::wire {

std::string LengthField(uint64_t length) {
  std::string field(kLengthFieldSize, '0');
  // Fills from the right over zeros: 1234 gives "00001234", and 123456789 loses its leading 1.
  for (std::size_t i = kLengthFieldSize; i > 0 && length > 0; --i, length /= 10) {
    field[i - 1] = static_cast<char>('0' + length % 10);
  }
  return field;
}

std::string CommandHeader(std::string_view name, int64_t payload_length) {
  std::string header(1, kEsc);
  header.append(name.substr(0, kNameSize));
  // Pads a short name, so that the length field starts at the same offset in every header.
  header.resize(1 + kNameSize, ' ');
  header += payload_length < 0 ? std::string(kNoLength) : LengthField(static_cast<uint64_t>(payload_length));
  return header;
}

// Eight digits cannot overflow the value, and `length` is written only on success.
bool ParseLengthField(std::string_view field, uint64_t* length) {
  if (field.size() != kLengthFieldSize) return false;
  uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  *length = value;
  return true;
}

bool IsLengthField(std::string_view field) {
  uint64_t ignored = 0;
  return field == std::string_view(kNoLength) || ParseLengthField(field, &ignored);
}

bool ParseHeader(std::string_view bytes, Header* header, std::string* error) {
  if (bytes.size() != kHeaderSize) {
    *error = "a command header has " + std::to_string(kHeaderSize) + " bytes, not " + std::to_string(bytes.size());
    return false;
  }
  if (bytes[0] != kEsc) {
    *error = "a command must begin with ESC";
    return false;
  }
  std::string_view name = bytes.substr(1, kNameSize);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  const std::string_view field = bytes.substr(1 + kNameSize, kLengthFieldSize);
  Header parsed;
  parsed.name = std::string(name);
  if (!IsLengthField(field)) {
    *error = "the length field of " + parsed.name + " is neither 8 digits nor 8 spaces";
    return false;
  }
  // The field is already known to be valid, so false here means eight spaces, and the length stays
  // 0.
  parsed.has_length = ParseLengthField(field, &parsed.length);
  *header = std::move(parsed);
  return true;
}

// Looser than ParseHeader: a short piece is judged by the bytes it has, so a lone ESC passes, and
// digits and spaces may mix in the length field.
bool BeginsLikeHeader(const unsigned char* bytes, std::size_t size) {
  if (size == 0 || bytes[0] != static_cast<unsigned char>(kEsc)) return false;
  const std::size_t end = size < kHeaderSize ? size : kHeaderSize;
  for (std::size_t i = 1; i < end; ++i) {
    const char c = static_cast<char>(bytes[i]);
    bool fits = false;
    if (i == 1) {
      fits = c == 'P';
    } else if (i <= kNameSize) {
      fits = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ' ';
    } else {
      fits = (c >= '0' && c <= '9') || c == ' ';
    }
    if (!fits) return false;
  }
  return true;
}

bool AbandonsUnfinished(const Unfinished& command, const unsigned char* bytes, std::size_t size) {
  if (!BeginsLikeHeader(bytes, size)) return false;
  // With 100 bytes owed and none received, a header-like piece of 40 bytes counts as payload,
  // while one of 132 starts a new command. Once payload has arrived, size no longer matters.
  return !command.header_whole || command.payload_got > 0 || size > command.payload_owed;
}

std::string ReplyFrame(std::string_view payload) {
  std::string frame = LengthField(payload.size());
  frame.append(payload);
  return frame;
}

}  // namespace zirori::wire
