/*
 * Walks the port name unit by unit, joins surrogate pairs into one code point and appends each as
 * one to four UTF-8 bytes.
 */
#include "port_name.h"

#include <cstddef>
#include <cstdint>

namespace {

void AppendUtf8(uint32_t unit, std::string* text) {
  if (unit < 0x80) {
    *text += static_cast<char>(unit);
  } else if (unit < 0x800) {
    *text += static_cast<char>(0xC0 | (unit >> 6));
    *text += static_cast<char>(0x80 | (unit & 0x3F));
  } else if (unit < 0x10000) {
    *text += static_cast<char>(0xE0 | (unit >> 12));
    *text += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (unit & 0x3F));
  } else {
    *text += static_cast<char>(0xF0 | (unit >> 18));
    *text += static_cast<char>(0x80 | ((unit >> 12) & 0x3F));
    *text += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (unit & 0x3F));
  }
}

}  // namespace

bool zirori::transport::PortNameUtf8(const ZiRoriPortChar* port, std::string* name) {
  constexpr std::size_t kUnits = ZIRORI_TRANSPORT_PORT_UNITS;
  name->clear();
  if (port == nullptr) return false;
  for (std::size_t i = 0; i < kUnits; ++i) {
    // Keeps the low 16 bits, whatever the width or sign of ZiRoriPortChar.
    uint32_t unit = static_cast<uint16_t>(port[i]);
    if (unit == 0) return true;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < kUnits) {
      const uint32_t low = static_cast<uint16_t>(port[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // For example 0xD83D, 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the second unit is
        // then skipped.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    // A surrogate still here found no partner.
    if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
    AppendUtf8(unit, name);
  }
  // No terminator came within the limit; `name` keeps the text converted so far.
  return false;
}
