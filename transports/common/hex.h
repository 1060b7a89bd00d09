// Bytes as hexadecimal digits and back: the recording's fields, the
// simulated printer's stored bytes, the tool's raw output. Portable C++17.
#pragma once

#include <string>
#include <string_view>

namespace zirori::wire {

// The value of one hexadecimal digit (either case), or -1.
int HexDigit(char c);
// Two lower-case digits a byte.
std::string Hex(std::string_view bytes);
// An even number of digits (either case) to bytes; false on anything else.
bool FromHex(std::string_view hex, std::string* bytes);

}  // namespace zirori::wire
