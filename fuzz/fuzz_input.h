// The fuzzer's bytes, read front to back by the fuzz target and by the fuzz
// transport as calls need them. Reading past the end gives zero bytes, so a
// cut-off input still runs to a defined end.
//
// Layout: a sequence of steps. A step is an operation byte (an index into
// the operation catalogue, modulo its size), a handle byte (signed), then
// the operation's arguments:
//   value:  4 bytes, little-endian int32
//   name:   1 length byte (0xFF: a null pointer), then that many UTF-16
//           code units of 2 bytes each, little-endian
//   bytes:  2-byte length, the bytes, then a 4-byte capacity
// Every transport call of the step then reads its answer where it stands:
//   write:  4-byte result
//   query:  4-byte result, 4-byte reported count (0xFFFFFFFF: the bytes
//           stored), 2-byte reply length, the reply bytes (stored up to the
//           capacity given)
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace zirori::fuzz {

constexpr uint32_t kReportStored = 0xFFFFFFFFu;
constexpr uint8_t kNullName = 0xFF;

class Input {
 public:
  Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool AtEnd() const { return offset_ >= size_; }
  uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t U32() {
    uint32_t low = U16();
    return low | static_cast<uint32_t>(U16()) << 16;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  std::string Bytes(std::size_t n) {
    std::string bytes(n, '\0');
    const std::size_t available = offset_ < size_ ? std::min(n, size_ - offset_) : 0;
    std::memcpy(bytes.data(), data_ + offset_, available);
    offset_ += available;
    return bytes;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

// Writes inputs of that layout: the seed corpus generator.
class InputWriter {
 public:
  InputWriter& Byte(uint8_t b) { bytes_.push_back(static_cast<char>(b)); return *this; }
  InputWriter& U16(uint16_t v) { return Byte(v & 0xFF).Byte(v >> 8); }
  InputWriter& U32(uint32_t v) { return U16(v & 0xFFFF).U16(static_cast<uint16_t>(v >> 16)); }
  InputWriter& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  InputWriter& Raw(const std::string& b) { bytes_ += b; return *this; }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace zirori::fuzz
