/*
 * Matches a tag and parses the decimal number behind it in one forward pass, storing the result
 * only once the whole number is known to fit.
 */
#include "query/tagged_number.h"

namespace zirori {

bool ReadTaggedNumber(const unsigned char* text, const char* tag, int32_t* value) {
  for (; *tag != 0; ++tag, ++text) {
    if (*text != static_cast<unsigned char>(*tag)) return false;
  }
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  if (*text < '0' || *text > '9') return false;
  constexpr int64_t kLimit = int64_t{1} << 31;  // magnitude of INT32_MIN
  int64_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10 + (*text - '0');
    // Checked after each digit, so the 64-bit magnitude cannot overflow however long the digit run
    // is.
    if (magnitude > kLimit) return false;
  }
  // 2147483648 fits only with a minus sign.
  if (!negative && magnitude == kLimit) return false;
  *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

}  // namespace zirori
