// The input layout of the device_input fuzz target, shared by the target
// and its seed writer.
//
//   byte 0       mode: even = a reply stream for the frame reader, odd = a port map file
//   reply mode:  bytes 1-2  the capacity (little-endian, taken modulo kMaxCapacity + 1)
//                byte 3     how the stream ends: 0 timeout, 1 end of stream, 2 an error
//                byte 4     k, the number of cut sizes (taken modulo 17), then k bytes:
//                           the sizes of the pieces the source hands out, in turn (0 counts as 1)
//                the rest   the bytes of the stream
//   map mode:    the rest   the file's text; its first line is also tried as a port name
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zirori::device_fuzz {

constexpr std::size_t kMaxCapacity = 8192;
constexpr std::size_t kMaxCuts = 16;

inline std::string ReplyInput(uint16_t capacity, uint8_t end, const std::string& cuts, const std::string& stream) {
  std::string input(1, '\0');
  input += static_cast<char>(capacity & 0xFF);
  input += static_cast<char>(capacity >> 8);
  input += static_cast<char>(end);
  input += static_cast<char>(cuts.size());
  return input + cuts + stream;
}

inline std::string MapInput(const std::string& text) { return std::string(1, '\1') + text; }

}  // namespace zirori::device_fuzz
