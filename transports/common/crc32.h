// CRC-32 as zlib computes it (reflected, polynomial 0xEDB88320), continued
// piece by piece so that a large payload is never held whole. Portable C++17.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zirori::wire {

// The CRC-32 of the bytes so far (`crc`, 0 to begin) continued over `size` more.
uint32_t Crc32(uint32_t crc, const void* bytes, std::size_t size);

// Eight upper-case hexadecimal digits.
std::string Crc32Text(uint32_t crc);

}  // namespace zirori::wire
