// Command blocks: ESC, a space-filled command name, a length field, and an
// optional payload. A block that depends on no argument is a FixedBlock, made
// at compile time and copied into CommandBuffer, terminator included, when
// it is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/library_state.h"

namespace zirori {

// The length field of the blocks that announce no payload in digits (the
// other form is kNoLength), and the one of the blocks that carry one
// DecimalField.
constexpr char kZeroLength[] = "00000000";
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

// Room for the longest fixed block (a counter clear: 36 bytes) and its
// terminator, in whole 8-byte words: loading a block is a few word moves.
constexpr std::size_t kFixedBlockRoom = 40;

struct FixedBlock {
  unsigned char bytes[kFixedBlockRoom];  // the block, its terminator, zero bytes
  uint32_t size;                         // the bytes to send: the terminator excluded
};

// ESC, `name` space-filled to `width` characters, then `tail`. A block that
// does not fit its room stops the compilation of the constant it makes.
constexpr FixedBlock MakeBlock(const char* name, std::size_t width, Bytes tail) {
  FixedBlock block{};
  std::size_t at = 0;
  block.bytes[at++] = kEsc;
  std::size_t i = 0;
  for (; name[i] != 0; ++i) block.bytes[at++] = static_cast<unsigned char>(name[i]);
  for (; i < width; ++i) block.bytes[at++] = ' ';
  for (std::size_t k = 0; k < tail.size; ++k) block.bytes[at++] = static_cast<unsigned char>(tail.data[k]);
  block.bytes[at] = 0;
  block.size = static_cast<uint32_t>(at);
  return block;
}

// A full command block: the name filled to 23 characters, then the length
// field and any payload.
constexpr FixedBlock Block(const char* name, Bytes tail) { return MakeBlock(name, kNameSize, tail); }

// A 32-byte block: the name and one of the 8-character length fields above.
constexpr FixedBlock Header(const char* name, const char* length_field) {
  return Block(name, {length_field, kLengthFieldSize});
}

// Puts `block` and its terminator into CommandBuffer; returns its size.
inline uint32_t LoadBlock(const FixedBlock& block) {
  std::memcpy(CommandBuffer, block.bytes, sizeof block.bytes);
  return block.size;
}

// Writes the 8 ASCII digits of a value from 0 to 99,999,999; nothing else.
void FormatDecimalField(unsigned char* area, int32_t value);

constexpr bool FitsDecimalField(int64_t value) { return value >= 0 && value <= kMaxDecimalField; }

// Puts the DecimalField of `value` behind the first `at` bytes of
// CommandBuffer, and a terminator behind it; returns the new size.
uint32_t AppendDecimalField(uint32_t at, int32_t value);

}  // namespace zirori
