// Command blocks: ESC, a space-filled command name, a length field, and an
// optional payload, formatted into CommandBuffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zirori {

constexpr unsigned char kEsc = 0x1B;
constexpr std::size_t kNameWidth = 23;
constexpr std::size_t kDecimalFieldSize = 8;
constexpr int32_t kMaxDecimalField = 99999999;

// The three length-field forms that announce no payload or a fixed one.
constexpr char kNoLength[] = "        ";
constexpr char kZeroLength[] = "00000000";
constexpr char kLength4[] = "00000004";
constexpr char kLength8[] = "00000008";

// A run of bytes that may hold NUL bytes of its own.
struct Bytes {
  const char* data;
  std::size_t size;
};

template <std::size_t N>
constexpr Bytes BytesOf(const char (&literal)[N]) {
  return {literal, N - 1};
}

constexpr Bytes kNoBytes{"", 0};

// Writes the 8 ASCII digits of a value from 0 to 99,999,999; nothing else.
void FormatDecimalField(unsigned char* area, int32_t value);

constexpr bool FitsDecimalField(int64_t value) { return value >= 0 && value <= kMaxDecimalField; }

// Formats ESC, `name` space-filled to `width` characters, then `tail`, into
// CommandBuffer with a terminator behind it. Returns the number of bytes to
// send, which excludes that terminator.
uint32_t FormatCommand(const char* name, std::size_t width, Bytes tail);

// A full command block: the name filled to 23 characters, then the length
// field and any payload.
inline uint32_t FormatBlock(const char* name, Bytes tail) {
  return FormatCommand(name, kNameWidth, tail);
}

}  // namespace zirori
