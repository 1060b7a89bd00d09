// Reads one reply frame (8 decimal digits of length, then that many payload
// bytes) from a source of bytes, storing what fits a capacity and reading
// and dropping the rest. Never reads past the frame's last byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zirori::device {

class ByteSource {
 public:
  enum class Result { kData, kEnd, kTimeout, kError };
  virtual ~ByteSource() = default;
  // Reads 1 to `len` bytes into `buffer` (kData, `*got` set), or says why it
  // cannot: the end of the stream, the source's time is up, or an error. For
  // anything but kData `why` is a short reason ("within 5000 ms" for a
  // timeout, "the connection was closed", ...).
  virtual Result Read(unsigned char* buffer, std::size_t len, std::size_t* got, std::string* why) = 0;
};

struct FrameResult {
  bool ok = false;
  uint32_t stored = 0;          // bytes stored from the frame's start, at most the capacity
  uint64_t payload_length = 0;  // what the length field announced
  uint64_t consumed = 0;        // bytes taken from the source
  std::string error;            // why the frame was not received whole
};

// `out` may be null only when `capacity` is 0.
FrameResult ReadFrame(ByteSource& source, unsigned char* out, uint32_t capacity);

}  // namespace zirori::device
