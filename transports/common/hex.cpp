/*
 * Converts between bytes and hexadecimal text, two digits a byte, high half first.
 */
#include "hex.h"

int zirori::wire::HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string zirori::wire::Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // Unsigned, so that bytes from 0x80 up do not turn into negative indexes.
  for (unsigned char byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0x0F];
  }
  return hex;
}

bool zirori::wire::FromHex(std::string_view hex, std::string* bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  bytes->reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    // By now `bytes` may hold the pairs decoded before the bad digit; an odd length leaves it
    // untouched.
    if (high < 0 || low < 0) return false;
    *bytes += static_cast<char>((high << 4) | low);
  }
  return true;
}
