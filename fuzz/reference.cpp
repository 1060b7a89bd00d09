#include "reference.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ZiRori.h"

namespace zirori::fuzz {

long ReadLengthField(const unsigned char* reply) {
  char field[kLengthField + 1] = {};
  std::memcpy(field, reply, kLengthField);
  return std::strtol(field, nullptr, 10);
}

std::string ReplyAreaText(const std::string& payload) { return payload + std::string(kLengthField, '\0'); }

std::optional<int32_t> ReadTaggedNumber(const std::string& area, const char* tag) {
  const char* text = area.c_str();
  const std::size_t tag_length = std::strlen(tag);
  if (std::strncmp(text, tag, tag_length) != 0) return std::nullopt;
  const char* number = text + tag_length;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(number, &end, 10);
  if (end == number || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

int32_t ColorOffset(const std::string& area) {
  const auto byte = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(area[i])); };
  // The big-endian number, less the borrow that each negative lower byte takes from the byte above it.
  uint32_t value = byte(2) << 24 | byte(3) << 16 | byte(4) << 8 | byte(5);
  if (byte(3) >= 0x80) value -= 0x01000000u;
  if (byte(4) >= 0x80) value -= 0x00010000u;
  if (byte(5) >= 0x80) value -= 0x00000100u;
  return static_cast<int32_t>(value);
}

bool IsStatusCode(int32_t code, bool fu_form) {
  // Detail bits in use per class, from bit 0 up: classes 1, 2, 3, 4 and FU.
  constexpr int kDetailBits[] = {7, 6, 10, 1, 6};
  const uint32_t bits = static_cast<uint32_t>(code);
  const uint32_t class_bits = bits & static_cast<uint32_t>(StatusClassMask);
  const uint32_t detail_bits = bits & static_cast<uint32_t>(StatusDetailMask);
  if (bits != (class_bits | detail_bits) || __builtin_popcount(class_bits) != 1 ||
      __builtin_popcount(detail_bits) != 1) {
    return false;
  }
  const int class_index = __builtin_ctz(class_bits) - 16;
  if (fu_form != (class_bits == static_cast<uint32_t>(StatusClassFU))) return false;
  return __builtin_ctz(detail_bits) < kDetailBits[class_index];
}

std::string DecimalField(int32_t value) {
  char digits[kLengthField + 1];
  std::snprintf(digits, sizeof digits, "%08d", static_cast<int>(value));
  return std::string(digits, kLengthField);
}

}  // namespace zirori::fuzz
