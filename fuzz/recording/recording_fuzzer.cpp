// Feeds the recording reader arbitrary files. A file it accepts must hold
// calls that write back to lines read as the same calls, whose bytes match
// themselves; a file it refuses must be refused with the number of a line
// that the file has.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "recording.h"

namespace {

using namespace zirori::recording;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "recording fuzzer: %s\n", what);
    std::abort();
  }
}

bool Same(const Call& a, const Call& b) {
  return a.time == b.time && a.port == b.port && a.code == b.code && a.sent.full == b.sent.full &&
         a.sent.bytes == b.sent.bytes && a.sent.size == b.sent.size && a.sent.crc == b.sent.crc &&
         a.capacity == b.capacity && a.reply == b.reply && a.has_count == b.has_count &&
         (!a.has_count || a.count == b.count) && a.result == b.result && a.error == b.error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<Call> calls;
  std::string error;
  if (!ParseRecording(text, &calls, &error)) {
    Check(error.rfind("line ", 0) == 0, "a refusal without its line number");
    const unsigned long line = std::strtoul(error.c_str() + 5, nullptr, 10);
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    Check(line >= 1 && line <= lines, "a refusal names a line the file does not have");
    return 0;
  }
  std::size_t counted = 0;
  for (const CommandCount& count : CountCommands(calls)) counted += count.calls;
  Check(counted == calls.size(), "the per-command counts do not add up to the calls");
  std::size_t previous_line = 0;
  for (const Call& call : calls) {
    Check(call.line > previous_line, "calls out of line order");
    previous_line = call.line;
    const std::string line = FormatCall(call);
    Check(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1, "a written call is not one line");
    Call again;
    std::string reason;
    Check(ParseCall(std::string_view(line).substr(0, line.size() - 1), &again, &reason), "a written call is refused");
    again.line = call.line;
    Check(Same(call, again), "a written call reads back as another");
    const auto* bytes = reinterpret_cast<const unsigned char*>(call.sent.bytes.data());
    if (call.sent.full) {
      Check(CompareSent(call.sent, bytes, call.sent.bytes.size()).empty(), "recorded bytes do not match themselves");
      Check(SentKey(call.sent) == SentKey(Summarize(bytes, call.sent.bytes.size(), false)),
            "full bytes and their summary have different keys");
    } else {
      Check(!CompareSent(call.sent, bytes, call.sent.bytes.size()).empty(), "a summary matches its head alone");
    }
  }
  return 0;
}
