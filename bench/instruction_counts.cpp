#include "instruction_counts.h"

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "families.h"
#include "null_transport.h"

namespace zirori::bench {
namespace {

unsigned char command[4096];
unsigned char reply[4097];
// Every result is stored here, so that no reading can be left out as unused.
volatile long sink;

bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads optional white space, an optional sign and decimal digits from
// `text`, never at or past `end`.
long ReadNumber(const unsigned char* text, const unsigned char* end) {
  while (text < end && IsSpace(*text)) ++text;
  const bool negative = text < end && *text == '-';
  if (text < end && (*text == '-' || *text == '+')) ++text;
  long value = 0;
  for (; text < end && *text >= '0' && *text <= '9'; ++text) value = value * 10 + (*text - '0');
  return negative ? -value : value;
}

// The least a correct query can do, written by hand: copy its fixed 32-byte
// block into a command buffer, make one transport call offering 4096 reply
// bytes, read the length field (white space, a sign, digits, within its 8
// bytes), check it against the bytes received, and read one number behind
// the family's tag, within the payload.
__attribute__((noinline)) long MinimalExchange(const Family& family) {
  std::memcpy(command, family.block, 32);
  uint32_t count = 0;
  const ZiRoriMonitorIoControl entry = NullTransportEntry();
  if (entry(kPortName, ZIRORI_QUERY_CONTROL_CODE, command, 32, reply, 4096, &count) == 0 || count < 8) return -1;
  const long length = ReadNumber(reply, reply + 8);
  if (length < 0 || length > static_cast<long>(count - 8)) return -1;
  return ReadNumber(reply + 8 + family.tag_length, reply + 8 + length);
}

template <typename Call>
void Measure(const std::string& label, Call call) {
  sink = call();  // the first call may bind symbols or touch cold pages
  CALLGRIND_ZERO_STATS;
  for (int i = 0; i < kCalls; ++i) sink = call();
  CALLGRIND_DUMP_STATS_AT(label.c_str());
}

}  // namespace

int CountInstructions() {
  if (!RUNNING_ON_VALGRIND) {
    std::fprintf(stderr, "--instructions counts under valgrind's callgrind: bash scripts/bench.sh instructions\n");
    return 1;
  }
  for (const Family& family : kFamilies) {
    SetNullReply(family.reply);
    const int32_t result = family.call(port);
    if (result != family.expected) {
      std::fprintf(stderr, "%s: result %d, expected %d\n", family.label, result, family.expected);
      return 1;
    }
    Measure(std::string("library ") + family.label, [&] { return family.call(port); });
    Measure(std::string("minimal ") + family.label, [&] { return MinimalExchange(family); });
  }
  return 0;
}

}  // namespace zirori::bench
