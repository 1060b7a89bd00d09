#include "command_block.h"

#include <cstring>

#include "library_state.h"

namespace zirori {

void FormatDecimalField(unsigned char* area, int32_t value) {
  for (std::size_t k = kDecimalFieldSize; k-- > 0;) {
    area[k] = static_cast<unsigned char>('0' + value % 10);
    value /= 10;
  }
}

uint32_t FormatCommand(const char* name, std::size_t width, Bytes tail) {
  static_assert(1 + kNameWidth + kLengthFieldSize + kDecimalFieldSize < kBufferSize,
                "every command head fits CommandBuffer");
  std::size_t name_length = std::strlen(name);
  if (name_length > width) name_length = width;
  unsigned char* out = CommandBuffer;
  *out++ = kEsc;
  std::memcpy(out, name, name_length);
  std::memset(out + name_length, ' ', width - name_length);
  out += width;
  std::memcpy(out, tail.data, tail.size);
  out += tail.size;
  *out = 0;
  return static_cast<uint32_t>(out - CommandBuffer);
}

}  // namespace zirori
