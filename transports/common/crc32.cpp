/*
 * Computes the checksum a byte at a time through a 256-entry table, built on the first call.
 */
#include "crc32.h"

#include <array>
#include <cstdio>

namespace zirori::wire {

uint32_t Crc32(uint32_t crc, const void* bytes, std::size_t size) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> entries{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[i] = c;
    }
    return entries;
  }();
  const auto* in = static_cast<const unsigned char*>(bytes);
  // Undoes the final inversion of the previous piece, so Crc32(Crc32(0, a), b) equals the CRC of a
  // followed by b.
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ in[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::string Crc32Text(uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc));
  return text;
}

}  // namespace zirori::wire
