// The input layout of the device_input fuzz target, shared by the target
// and its seed writer.
//
//   byte 0       mode, modulo 3: 0 = a reply stream for the frame reader, 1 = a port map
//                file, 2 = a host's calls on one port for the command framing
//   reply mode:  bytes 1-2  the capacity (little-endian, taken modulo kMaxCapacity + 1)
//                byte 3     how the stream ends: 0 timeout, 1 end of stream, 2 an error
//                byte 4     k, the number of cut sizes (taken modulo 17), then k bytes:
//                           the sizes of the pieces the source hands out, in turn (0 counts as 1)
//                the rest   the bytes of the stream
//   map mode:    the rest   the file's text; its first line is also tried as a port name
//   call mode:   calls, each one byte (modulo 4) and what it takes:
//                0 a write piece: its size (2 bytes, little-endian, cut to what is left), then its bytes
//                1 a query   2 an empty write   3 the timeout of a payload left waiting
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

enum Call : char { kPiece = 0, kQuery = 1, kEmptyWrite = 2, kTimeout = 3 };

inline std::string CallsInput() { return std::string(1, '\2'); }

inline std::string PieceCall(const std::string& bytes) {
  std::string call(1, kPiece);
  call += static_cast<char>(bytes.size() & 0xFF);
  call += static_cast<char>(bytes.size() >> 8);
  return call + bytes;
}

}  // namespace zirori::device_fuzz
