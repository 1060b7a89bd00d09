#pragma once

#include <cstdint>

namespace zirori {

// Reads `text` as the upper-case `tag` at its very first byte, then optional
// white space, an optional sign and one or more decimal digits. Stops at the
// first non-digit and never passes the first NUL. A number outside the
// signed 32-bit range counts as none read. Returns whether a number was read.
bool ReadTaggedNumber(const unsigned char* text, const char* tag, int32_t* value);

}  // namespace zirori
