#include "core/command_block.h"

namespace zirori {

static_assert(kFixedBlockRoom + kDecimalFieldSize < kBufferSize, "every block fits CommandBuffer");

void FormatDecimalField(unsigned char* area, int32_t value) {
  // Unsigned: the value is never negative, and its digits need no sign fix-ups.
  auto rest = static_cast<uint32_t>(value);
  for (std::size_t k = kDecimalFieldSize; k-- > 0;) {
    area[k] = static_cast<unsigned char>('0' + rest % 10);
    rest /= 10;
  }
}

uint32_t AppendDecimalField(uint32_t at, int32_t value) {
  FormatDecimalField(CommandBuffer + at, value);
  at += kDecimalFieldSize;
  CommandBuffer[at] = 0;
  return at;
}

}  // namespace zirori
