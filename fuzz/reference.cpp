/*
 * Turns reply bytes into numbers and status codes, and names and numbers into command bytes. The
 * functions share no changing state. A payload goes through ReplyAreaText before it is read: the
 * eight zero bytes added there give ColorOffset its bytes 2 to 5 even when the payload is empty.
 * CommandHead takes its length field ready-made, and DecimalField gives one of 8 digits.
 */
#include "reference.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZiRori.h"

namespace zirori::fuzz {

// The copy with its own NUL ends the number after 8 bytes: 0000000512 reads as 5, not 512.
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
  // strtoll does not clear errno, so an old ERANGE would turn a good number away.
  errno = 0;
  const long long value = std::strtoll(number, &end, 10);
  if (end == number || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

// Bytes 00 00 01 FF give 0x1FF less 0x100, which is 255, or 1 * 256 - 1. The top byte needs no
// borrow, since the final cast gives it its sign.
int32_t ColorOffset(const std::string& area) {
  const auto byte = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(area[i])); };
  // The big-endian number, less the borrow that each negative lower byte takes from the byte above it.
  uint32_t value = byte(2) << 24 | byte(3) << 16 | byte(4) << 8 | byte(5);
  if (byte(3) >= 0x80) value -= 0x01000000u;
  if (byte(4) >= 0x80) value -= 0x00010000u;
  if (byte(5) >= 0x80) value -= 0x00000100u;
  return static_cast<int32_t>(value);
}

// 2610 is at index 9 of its list, so its code is StatusClass3 | 0x200. The form matters because 1
// is in two lists, at index 1 for StatusClass1 and index 0 for StatusClassFU.
int32_t StatusCode(int32_t number, bool fu_form) {
  // Per class, its numbers in the order of their detail bits, from bit 0 up.
  static const struct {
    bool fu_form;
    int32_t class_bit;
    std::vector<int32_t> numbers;
  } classes[] = {
      {false, StatusClass1, {0, 1, 2, 1100, 1200, 500, 510}},
      {false, StatusClass2, {1000, 1300, 1400, 1500, 1600, 1010}},
      {false, StatusClass3, {2000, 2100, 2200, 2300, 2400, 2500, 2600, 2700, 2800, 2610}},
      {false, StatusClass4, {3000}},
      {true, StatusClassFU, {1, 2, 3, 101, 200, 300}},
  };
  for (const auto& status_class : classes) {
    if (status_class.fu_form != fu_form) continue;
    for (std::size_t bit = 0; bit < status_class.numbers.size(); ++bit) {
      if (status_class.numbers[bit] == number) return status_class.class_bit | static_cast<int32_t>(1u << bit);
    }
  }
  return StatusInvalid;
}

std::string CommandHead(const char* name, const char* length_field) {
  std::string head = "\x1b" + std::string(name);
  head.resize(24, ' ');
  return head + length_field;
}

std::string DecimalField(int32_t value) {
  char digits[kLengthField + 1];
  std::snprintf(digits, sizeof digits, "%08d", static_cast<int>(value));
  return std::string(digits, kLengthField);
}

}  // namespace zirori::fuzz
