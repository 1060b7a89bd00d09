// CRC-32 with the polynomial of zlib and PNG: the checksum that the simulated
// printer reports for uploads and that recordings keep of large pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zirori {

// Continued from `crc` over `size` more bytes; 0 starts a new sum.
uint32_t Crc32(uint32_t crc, const unsigned char* bytes, std::size_t size);
// The sum as 8 upper-case hex digits, as the state file and recordings write it.
std::string Crc32Text(uint32_t crc);

}  // namespace zirori
