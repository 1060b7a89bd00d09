// Feeds the numeric ZIRORI_ settings reader arbitrary text and the port-name
// conversions arbitrary code units, and compares each result with a
// reference worked out apart: std::from_chars and the bounds for a setting,
// glibc's UTF-16LE decoder (iconv) for the recording's UTF-8 name, the
// printable range for the device transport's ASCII name. The name is passed
// in a heap block of exactly the units given, so reading past it is caught.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "names_and_numbers.h"
#include "port_name.h"
#include "port_names.h"
#include "recording.h"
#include "settings.h"

namespace {

using namespace zirori;
using names_fuzz::kBoundLimit;

// Makes arbitrary bytes printable for a failure message. The backslash is escaped too, so an
// escape in the output cannot be confused with the same characters in the input.
std::string Shown(const std::string& bytes) {
  std::string shown;
  // Unsigned, so that 0xFF prints as two digits and not as a sign-extended int.
  for (unsigned char c : bytes) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    shown += c >= 0x20 && c < 0x7F && c != '\\' ? std::string(1, static_cast<char>(c)) : std::string(hex);
  }
  return shown;
}

void Check(bool condition, const char* what, const std::string& input) {
  if (!condition) {
    std::fprintf(stderr, "names_and_numbers fuzzer: %s (input \"%s\")\n", what, Shown(input).c_str());
    std::abort();
  }
}

// Predicts from the text alone whether the setting must be accepted, then holds ParseNumber to
// that verdict, to the value and to the exact wording of a refusal. Inputs too short for their
// header are skipped.
void FuzzSetting(const uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const int which = data[1] % 3;
  settings::NumberSetting own{"ZIRORI_FUZZ_NUMBER", 0, 0, 0, "units"};
  std::size_t at = 2;
  if (which == 2) {
    if (size < at + names_fuzz::kOwnBoundsBytes) return;
    uint64_t bounds[2] = {0, 0};
    for (int b = 0; b < 2; ++b) {
      for (int i = 0; i < 8; ++i) bounds[b] |= uint64_t{data[at + 8 * b + i]} << (8 * i);
      // Below kBoundLimit both numbers fit int64_t, so the casts that follow cannot turn negative.
      bounds[b] %= kBoundLimit;
    }
    // Sorting the two gives a valid range whichever comes first in the input.
    own.min = static_cast<int64_t>(std::min(bounds[0], bounds[1]));
    own.max = static_cast<int64_t>(std::max(bounds[0], bounds[1]));
    own.fallback = own.max;
    at += names_fuzz::kOwnBoundsBytes;
  }
  const settings::NumberSetting& setting = which == 0 ? settings::kTimeoutMs
                                           : which == 1 ? settings::kSimLockTimeoutMs
                                                        : own;
  const std::string text(reinterpret_cast<const char*>(data + at), size - at);

  // Unsigned: from_chars takes no sign then, and no blank; leading zeros are
  // any number of them.
  uint64_t number = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), number);
  // "30s" parses as 30 but stops at the "s", so it is not whole; 9223372036854775808 still fits
  // uint64_t and is left to the upper bound.
  const bool whole = parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
  // Empty text counts as unset: it is accepted and must yield the fallback.
  const bool accepted = text.empty() || (whole && number >= static_cast<uint64_t>(setting.min) &&
                                         number <= static_cast<uint64_t>(setting.max));

  // Marker values: a refusal must leave the number alone, and an acceptance must leave the error
  // alone.
  int64_t value = -7;
  std::string error = "untouched";
  const bool ok = settings::ParseNumber(setting, text, &value, &error);
  Check(ok == accepted, accepted ? "a number within the bounds is refused" : "a value outside the rule is taken", text);
  if (ok) {
    Check(value == (text.empty() ? setting.fallback : static_cast<int64_t>(number)), "the number read is another", text);
    Check(error == "untouched", "an accepted value leaves an error", text);
  } else {
    Check(value == -7, "a refused value is stored", text);
    Check(error == std::string(setting.name) + "=" + text + " is refused: a whole number of " + setting.unit +
                       " from " + std::to_string(setting.min) + " to " + std::to_string(setting.max) + " is needed",
          "the refusal does not name the setting, the value and the bounds", text);
  }
}

// UTF-16 to UTF-8 by iconv; each unit it cannot take (a lone surrogate) as U+FFFD.
std::string ReferenceUtf8(const ZiRoriPortChar* units, std::size_t count) {
  // Opened once and kept for the whole process, since this runs for every accepted name.
  static const iconv_t decoder = iconv_open("UTF-8", "UTF-16LE");
  Check(decoder != reinterpret_cast<iconv_t>(-1), "iconv has no UTF-16LE", "");
  std::string in;
  for (std::size_t i = 0; i < count; ++i) {
    in += static_cast<char>(units[i] & 0xFF);
    in += static_cast<char>(units[i] >> 8);
  }
  // Returns the shared decoder to its initial state, so nothing carries over from the previous
  // input.
  iconv(decoder, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  char* next = in.data();
  std::size_t left = in.size();
  while (left > 0) {
    char buffer[256];  // 20 units give at most 60 bytes
    char* end = buffer;
    std::size_t room = sizeof buffer;
    // iconv moves next and left past what it converted, so after a stop they stand at the unit it
    // refused.
    const bool stopped = iconv(decoder, &next, &left, &end, &room) == static_cast<std::size_t>(-1);
    out.append(buffer, static_cast<std::size_t>(end - buffer));
    if (stopped) {
      // EILSEQ is an invalid sequence, EINVAL one cut off by the end of the input, such as a high
      // surrogate in last place. A full buffer would give E2BIG and fail here.
      Check(errno == EILSEQ || errno == EINVAL, "iconv stopped for another reason", "");
      out += "\xEF\xBF\xBD";
      // Skips one unit only, so the unit after a lone surrogate is still decoded: "A", 0xD83D, "B"
      // gives "A", U+FFFD, "B".
      next += 2;
      left -= 2;
      iconv(decoder, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

// Builds the port name from the bytes after the mode byte and checks both conversions on it. The
// size must be at least 1, or the subtraction below would wrap; the entry point ensures that.
void FuzzPortName(const uint8_t* data, std::size_t size) {
  static_assert(sizeof(ZiRoriPortChar) == sizeof(char16_t), "a port name's code unit is 16 bits");
  // An odd byte at the end is dropped.
  const std::size_t given = (size - 1) / 2;
  // Six units make a block of seven with a zero last; 25 units make a block of 20 with no
  // terminator added.
  const std::size_t length = std::min(given + 1, kPortSlotUnits);
  std::unique_ptr<ZiRoriPortChar[]> units(new ZiRoriPortChar[length]);
  for (std::size_t i = 0; i < length; ++i) {
    units[i] = i < given ? static_cast<ZiRoriPortChar>(data[1 + 2 * i] | (data[2 + 2 * i] << 8)) : 0;
  }
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The first zero ends the name, even one from the input itself; finding none gives the full
  // length, meaning unterminated.
  const std::size_t name_length = static_cast<std::size_t>(std::find(units.get(), units.get() + length, 0) - units.get());
  const bool terminated = name_length < length;

  std::string utf8 = "untouched";
  const bool converted = transport::PortNameUtf8(units.get(), &utf8);
  Check(converted == terminated, terminated ? "a terminated name is refused" : "a name without terminator is taken",
        input);
  if (converted) Check(utf8 == ReferenceUtf8(units.get(), name_length), "the UTF-8 name differs from iconv's", input);

  // The device transport's names: printable ASCII but the blank, which separates a port map line's fields.
  const bool printable = terminated && name_length > 0 &&
                         std::all_of(units.get(), units.get() + name_length,
                                     [](ZiRoriPortChar unit) { return unit > 0x20 && unit < 0x7F; });
  std::string ascii;
  std::string error;
  // Stricter than the UTF-8 conversion: "USB 1" and the empty name are terminated and so convert
  // above, but must be refused here.
  const bool ok = device::PortNameToAscii(reinterpret_cast<const char16_t*>(units.get()), &ascii, &error);
  Check(ok == printable, printable ? "a printable ASCII name is refused" : "a name that is no printable ASCII is taken",
        input);
  if (ok) {
    Check(ascii == std::string(units.get(), units.get() + name_length), "the ASCII name differs from its units", input);
  } else {
    // The wording is left open; only an empty reason fails.
    Check(!error.empty(), "a refused name has no reason", input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The mode byte has to exist before it is read.
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    FuzzSetting(data, size);
  } else {
    FuzzPortName(data, size);
  }
  return 0;
}
