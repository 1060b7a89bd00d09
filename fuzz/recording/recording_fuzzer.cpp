// Feeds the recording reader arbitrary files, and the writer arbitrary calls.
//
// The input: a byte of choices, a byte for how much the file reader reads at
// a time (1 to 256 bytes, so that lines span reads), a byte for its line
// limit, then the file. The whole-text reader is the reference of the file
// reader: both give the same calls or the same refusal, the file reader's
// limits aside, which a plain count of the lines predicts. A file that is
// accepted must hold calls that write back to lines read as the same calls,
// and that the replay's matching answers by themselves, in order and by
// command (where a scan for the last call of the same key is the
// reference). A refusal names a line that the file has.
//
// The same bytes, read as calls passed to the record transport, must give
// lines that are accepted and read back as those calls, also with their
// last line end taken off (a file edited by hand) and through the file
// reader.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "port_name.h"
#include "recording.h"
#include "replay_matching.h"

namespace {

using namespace zirori::recording;

constexpr std::size_t kHeader = 3;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "recording fuzzer: %s\n", what);
    std::abort();
  }
}

bool Same(const Call& a, const Call& b, bool with_error = true) {
  return a.line == b.line && a.time == b.time && a.port == b.port && a.code == b.code && a.sent.full == b.sent.full &&
         a.sent.bytes == b.sent.bytes && a.sent.size == b.sent.size && a.sent.crc == b.sent.crc &&
         a.capacity == b.capacity && a.reply == b.reply && a.has_count == b.has_count &&
         (!a.has_count || a.count == b.count) && a.result == b.result && (!with_error || a.error == b.error);
}

bool SameCalls(const std::vector<Call>& a, const std::vector<Call>& b, bool with_error = true) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!Same(a[i], b[i], with_error)) return false;
  }
  return true;
}

const unsigned char* Data(const std::string& bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }

// A file of this process's own, rewritten for every input.
const std::string& FilePath() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("zirori-recording-fuzz-" + std::to_string(getpid()))).string();
  return path;
}

std::string Put(std::string_view text) {
  std::ofstream(FilePath(), std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
  return FilePath();
}

// The first line, from 1, longer than `limit` bytes with its line end; 0 for none.
std::size_t FirstLongLine(std::string_view text, std::size_t limit) {
  std::size_t number = 1;
  for (std::size_t start = 0; start < text.size(); ++number) {
    const std::size_t end = text.find('\n', start);
    const std::size_t length = (end == std::string_view::npos ? text.size() : end + 1) - start;
    if (length > limit) return number;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return 0;
}

// The file reader against the whole-text reader.
void CheckFileReader(std::string_view text, unsigned choices, unsigned read, unsigned line_limit, bool parsed,
                     const std::vector<Call>& calls, const std::string& error) {
  ReadLimits limits;
  limits.read_bytes = read % 256 + 1;
  if (line_limit != 0) limits.line_bytes = line_limit * 4;
  if ((choices & 1) != 0) limits.file_bytes = text.size() / 2;
  const std::string path = Put(text);
  std::vector<Call> read_calls;
  std::string read_error;
  const ReadResult result = ReadRecordingFile(path, &read_calls, &read_error, limits);
  if (text.size() > limits.file_bytes) {
    Check(result == ReadResult::kUnreadable, "a file over its limit is read");
    Check(read_error == "cannot read " + path + ": it is " + std::to_string(text.size()) + " bytes, more than the " +
                            std::to_string(limits.file_bytes) + " a recording may have",
          "a file over its limit is refused for another reason");
    return;
  }
  const std::size_t long_line = FirstLongLine(text, limits.line_bytes);
  const unsigned long failed_line = parsed ? 0 : std::strtoul(error.c_str() + 5, nullptr, 10);
  if (long_line != 0 && (parsed || failed_line >= long_line)) {
    Check(result == ReadResult::kMalformed, "a line over its limit is read");
    Check(read_error == "line " + std::to_string(long_line) + ": longer than the " + std::to_string(limits.line_bytes) +
                            " bytes a line may have",
          "a line over its limit is refused for another reason, or as another line");
    return;
  }
  Check(result == (parsed ? ReadResult::kRead : ReadResult::kMalformed), "the file reader and the text reader disagree");
  if (parsed) {
    Check(SameCalls(read_calls, calls), "the file reader reads other calls than the text reader");
  } else {
    Check(read_error == error, "the file reader refuses for another reason than the text reader");
  }
}

// The replay's matching: every call recorded in full is answered by itself.
void CheckMatching(const std::vector<Call>& calls) {
  Matcher in_order(calls, false, "f");
  std::size_t full = 0;
  while (full < calls.size() && calls[full].sent.full) ++full;
  for (std::size_t i = 0; i < full; ++i) {
    const Call& call = calls[i];
    std::string why;
    if (!call.reply.empty()) {
      const uint32_t short_by_one = static_cast<uint32_t>(call.reply.size() - 1);
      Check(in_order.Answer(call.port, call.code, Data(call.sent.bytes), static_cast<uint32_t>(call.sent.bytes.size()),
                            true, short_by_one, &why) == nullptr &&
                why.find("does not fit the capacity of " + std::to_string(short_by_one)) != std::string::npos,
            "a reply is answered into a buffer too small for it");
    }
    const Call* answer = in_order.Answer(call.port, call.code, Data(call.sent.bytes),
                                         static_cast<uint32_t>(call.sent.bytes.size()), true, UINT32_MAX, &why);
    Check(answer == &in_order.calls()[i], "in order, a recorded call does not answer its own bytes");
  }
  if (full == calls.size()) {
    std::string why;
    Check(in_order.Answer("P", ZIRORI_QUERY_CONTROL_CODE, Data(""), 0, true, UINT32_MAX, &why) == nullptr &&
              why.rfind("the recording f has no call left: all " + std::to_string(calls.size()), 0) == 0,
          "in order, a call after the last is answered");
  }
  Matcher by_command(calls, true, "f");
  for (const Call& call : calls) {
    if (!call.sent.full) continue;
    std::string why;
    const Call* answer = by_command.Answer(call.port, call.code, Data(call.sent.bytes),
                                           static_cast<uint32_t>(call.sent.bytes.size()), true, UINT32_MAX, &why);
    const Call* last = nullptr;
    for (const Call& other : by_command.calls()) {
      if (other.port == call.port && other.code == call.code && SentKey(other.sent) == SentKey(call.sent)) last = &other;
    }
    Check(answer == last, "by command, a call is not answered by the last recorded call of its bytes");
  }
  bool recorded = false;
  for (const Call& call : calls) recorded = recorded || call.port == "\x01";
  std::string why;
  Check(recorded || (by_command.Answer("\x01", ZIRORI_QUERY_CONTROL_CODE, Data("q"), 1, true, UINT32_MAX, &why) == nullptr &&
                     why.rfind("no recorded call on the port \"\x01\"", 0) == 0),
        "by command, a port never recorded is answered");
}

// Bytes taken in turn, zeros once they run out.
struct Bytes {
  std::string_view data;
  std::size_t at = 0;
  unsigned char Byte() { return at < data.size() ? static_cast<unsigned char>(data[at++]) : 0; }
  uint32_t Word() { return Byte() | (Byte() << 8) | (Byte() << 16) | (static_cast<uint32_t>(Byte()) << 24); }
  std::string Take(std::size_t n) {
    std::string taken(data.substr(std::min(at, data.size()), n));
    at += n;
    return taken;
  }
};

// A call as the library passes it to the record transport: a query with a
// reply buffer, a write without one, or another code with either.
Call PassedCall(Bytes& bytes) {
  const unsigned char choices = bytes.Byte();
  std::vector<ZiRoriPortChar> port;
  const std::size_t units = bytes.Byte() % (zirori::kPortSlotUnits + 1);
  for (std::size_t i = 0; i < units; ++i) port.push_back(static_cast<ZiRoriPortChar>(bytes.Byte() | (bytes.Byte() << 8)));
  port.push_back(0);
  std::string name;
  zirori::transport::PortNameUtf8(port.data(), &name);
  const uint32_t code = (choices & 3) == 0 ? ZIRORI_QUERY_CONTROL_CODE : (choices & 3) == 1 ? ZIRORI_WRITE_CONTROL_CODE : bytes.Word();
  std::string sent = bytes.Take(bytes.Byte());
  // Rare: a large piece costs a thousand small inputs.
  if ((choices & 4) != 0 && bytes.Byte() < 8) sent.resize(kLargePiece + 1 + bytes.Byte(), static_cast<char>(bytes.Byte()));
  const bool buffer = code == ZIRORI_QUERY_CONTROL_CODE || (code != ZIRORI_WRITE_CONTROL_CODE && (choices & 8) != 0);
  const uint32_t capacity = buffer ? bytes.Byte() | (bytes.Byte() << 4) : 0;
  std::string out = bytes.Take(capacity);
  out.resize(capacity, '#');
  uint32_t count = (choices & 16) != 0 ? bytes.Word() : bytes.Byte();
  const int32_t result = static_cast<int32_t>((choices & 32) != 0 ? bytes.Word() : bytes.Byte() % 2);
  const std::string error = result == 0 ? bytes.Take(bytes.Byte() % 40) : "";
  Call call = RecordedCall(name, code, Data(sent), sent.size(), (choices & 64) != 0, buffer ? out.data() : nullptr,
                           capacity, (choices & 128) != 0 ? nullptr : &count, result, error);
  call.time = "2026-12-24T07:10:00.123Z";
  return call;
}

bool Ascii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

void CheckWriterOutput(std::string_view input, unsigned read) {
  Bytes bytes{input};
  std::vector<Call> passed;
  std::string text;
  while (bytes.at < input.size() && passed.size() < 4) {
    passed.push_back(PassedCall(bytes));
    passed.back().line = passed.size();
    text += FormatCall(passed.back());
  }
  if (passed.empty()) return;
  bool ascii = true;
  for (const Call& call : passed) ascii = ascii && Ascii(call.error);
  std::vector<Call> calls;
  std::string error;
  Check(ParseRecording(text, &calls, &error), "the writer's lines are refused");
  Check(SameCalls(calls, passed, ascii), "the writer's lines read back as other calls");
  // Through the file reader, its last line end taken off.
  const std::string unended = text.substr(0, text.size() - 1);
  ReadLimits limits;
  if (unended.size() <= 8192) limits.read_bytes = read % 256 + 1;
  Check(ReadRecordingFile(Put(unended), &calls, &error, limits) == ReadResult::kRead, "the writer's file is refused");
  Check(SameCalls(calls, passed, ascii), "the writer's file reads back as other calls");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < kHeader) return 0;
  const unsigned choices = data[0];
  const unsigned read = data[1];
  const unsigned line_limit = data[2];
  const std::string_view text(reinterpret_cast<const char*>(data) + kHeader, size - kHeader);
  std::vector<Call> calls;
  std::string error;
  const bool parsed = ParseRecording(text, &calls, &error);
  if (!parsed) {
    Check(error.rfind("line ", 0) == 0, "a refusal without its line number");
    const unsigned long line = std::strtoul(error.c_str() + 5, nullptr, 10);
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    Check(line >= 1 && line <= lines, "a refusal names a line the file does not have");
  }
  CheckFileReader(text, choices, read, line_limit, parsed, calls, error);
  CheckWriterOutput(text, read);
  if (!parsed) return 0;
  std::size_t counted = 0;
  for (const CommandCount& count : CountCommands(calls)) counted += count.calls;
  Check(counted == calls.size(), "the per-command counts do not add up to the calls");
  std::size_t previous_line = 0;
  for (const Call& call : calls) {
    Check(call.line > previous_line, "calls out of line order");
    // What the replay gives the host: the count's bytes, as far as the capacity goes.
    Check(call.reply.size() == (call.has_count ? std::min(call.count, call.capacity) : 0),
          "an accepted call's reply is not as long as its count and capacity say");
    previous_line = call.line;
    const std::string line = FormatCall(call);
    Check(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1, "a written call is not one line");
    Call again;
    std::string reason;
    Check(ParseCall(std::string_view(line).substr(0, line.size() - 1), &again, &reason), "a written call is refused");
    again.line = call.line;
    Check(Same(call, again), "a written call reads back as another");
    const auto* bytes = Data(call.sent.bytes);
    if (call.sent.full) {
      Check(CompareSent(call.sent, bytes, call.sent.bytes.size()).empty(), "recorded bytes do not match themselves");
      Check(SentKey(call.sent) == SentKey(Summarize(bytes, call.sent.bytes.size(), false)),
            "full bytes and their summary have different keys");
    } else {
      Check(!CompareSent(call.sent, bytes, call.sent.bytes.size()).empty(), "a summary matches its head alone");
    }
  }
  CheckMatching(calls);
  return 0;
}
