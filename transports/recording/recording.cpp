/*
 * Turns calls into lines of JSON and back, and compares and counts what they sent. When recording,
 * RecordedCall gathers one call, with Summarize cutting large pieces down to size, CRC-32 and
 * head, and FormatCall writes its line. When reading, ParseRecording and ReadRecordingFile split
 * the text into lines and hand each to ParseCall, which accepts just the shapes the writer makes.
 * CompareSent, SentKey and CommandName then work on a Sent whether it holds every byte or only the
 * head. The functions share no state; failures come back as a result and a message.
 */
#include "recording.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "wire.h"

namespace zirori::recording {

namespace {

using Json = nlohmann::ordered_json;

// Excerpt shows up to 8 bytes before the position and 24 from it on, the byte at the position
// being the first of those 24.
constexpr std::size_t kExcerptBefore = 8;
constexpr std::size_t kExcerptAfter = 24;

// Days since 1970-01-01 to a civil date (proleptic Gregorian), so that the
// time stamp needs no platform's gmtime.
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  // Counts from 1 March of year 0, so that a leap day falls at the end of its year. Day 0 becomes
  // 719468: era 4, day 135080 of the era, year 369 of it, day 306 of that year, shifted month 10.
  // This gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
  days += 719468;
  // Division truncates towards zero, so a negative count is moved down first to get the floor;
  // `of_era` then stays within 0 to 146096.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  const unsigned day_of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  *day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  *month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  *year = static_cast<int64_t>(year_of_era) + era * 400 + (*month <= 2 ? 1 : 0);
}

std::string ByteText(unsigned char byte) {
  char text[5];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// The reader's checks of one field. Each returns false with the reason.
struct Fields {
  // Held by reference: the object and the error string must outlive the Fields, and a pointer from
  // Find is good only while the object is unchanged.
  const Json& object;
  std::string* error;

  const Json* Find(const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) {
      *error = std::string("the field \"") + name + "\" is missing";
      return nullptr;
    }
    return &*found;
  }
  bool Text(const char* name, std::string* value) {
    const Json* field = Find(name);
    if (field == nullptr) return false;
    if (!field->is_string()) return Wrong(name, "a string");
    *value = field->get<std::string>();
    return true;
  }
  bool Bytes(const char* name, std::string* value) {
    std::string hex;
    if (!Text(name, &hex)) return false;
    // Text has already set the message for a missing field or one that is no string; this one is
    // for a string that does not decode.
    if (!FromHex(hex, value)) return Wrong(name, "an even number of hex digits");
    return true;
  }
  // An integer from `lowest` to `highest`.
  bool Integer(const char* name, int64_t lowest, int64_t highest, int64_t* value) {
    const Json* field = Find(name);
    if (field == nullptr) return false;
    const std::string range = "an integer from " + std::to_string(lowest) + " to " + std::to_string(highest);
    // True for signed and unsigned integers alike. A number written as 1.0 is a floating-point
    // value to the library and is refused, even though it is whole.
    if (!field->is_number_integer()) return Wrong(name, range.c_str());
    // The library keeps non-negative numbers as unsigned: compared as such, they cannot wrap.
    const bool outside = field->is_number_unsigned()
                             ? field->get<uint64_t>() > static_cast<uint64_t>(highest) ||
                                   (lowest > 0 && field->get<uint64_t>() < static_cast<uint64_t>(lowest))
                             : field->get<int64_t>() < lowest || field->get<int64_t>() > highest;
    // `highest` must not be negative, as the cast would make it a huge bound. A negative `lowest`
    // needs no test against an unsigned value: with the range of "result", 5 is compared with
    // INT32_MAX only.
    if (outside) {
      return Wrong(name, range.c_str());
    }
    *value = field->is_number_unsigned() ? static_cast<int64_t>(field->get<uint64_t>()) : field->get<int64_t>();
    return true;
  }
  // "0x" and 8 hex digits, or 8 hex digits alone when `prefixed` is false.
  bool Word(const char* name, bool prefixed, uint32_t* value) {
    std::string text;
    if (!Text(name, &text)) return false;
    const std::string_view digits = prefixed && text.size() == 10 && text.compare(0, 2, "0x") == 0
                                        ? std::string_view(text).substr(2)
                                        : std::string_view(text);
    // Both sizes matter for a prefixed word. "12345678" has 8 digits but fails on the text's size
    // of 10, while ten characters without "0x" keep all ten as digits and fail on the 8.
    bool good = digits.size() == 8 && (!prefixed || text.size() == 10);
    uint32_t word = 0;
    for (char c : digits) {
      good = good && HexDigit(c) >= 0;
      // A bad digit is shifted in as 0 instead of -1. `good` stays false from then on, so the word
      // is never handed out.
      word = (word << 4) | static_cast<uint32_t>(std::max(HexDigit(c), 0));
    }
    if (!good) return Wrong(name, prefixed ? "\"0x\" and 8 hex digits" : "8 hex digits");
    *value = word;
    return true;
  }
  bool Wrong(const char* name, const char* what) {
    *error = std::string("the field \"") + name + "\" must be " + what;
    return false;
  }
};

// Reads either form the writer makes. When "sent" is there it decides alone, and any summary
// fields beside it are not looked at.
bool ParseSent(Fields& fields, Sent* sent) {
  if (fields.object.contains("sent")) {
    sent->full = true;
    if (!fields.Bytes("sent", &sent->bytes)) return false;
    sent->size = sent->bytes.size();
    // Computed here because the line does not carry it: SentKey needs it for a large piece that
    // was recorded in full.
    sent->crc = wire::Crc32(0, sent->bytes.data(), sent->bytes.size());
    return true;
  }
  if (!fields.object.contains("sent_size")) {
    *fields.error = "the field \"sent\" (or \"sent_size\", \"sent_crc32\" and \"sent_head\") is missing";
    return false;
  }
  sent->full = false;
  int64_t size = 0;
  // The lowest size is one above kLargePiece because Summarize keeps smaller pieces whole, so a
  // summary of one cannot come from the writer.
  if (!fields.Integer("sent_size", static_cast<int64_t>(kLargePiece) + 1, UINT32_MAX, &size) ||
      !fields.Word("sent_crc32", false, &sent->crc) || !fields.Bytes("sent_head", &sent->bytes)) {
    return false;
  }
  sent->size = static_cast<uint64_t>(size);
  // The head has one fixed length, so that keys made from it by SentKey match those of pieces
  // summarized afresh.
  if (sent->bytes.size() != kHeadBytes) {
    return fields.Wrong("sent_head", ("the first " + std::to_string(kHeadBytes) + " bytes, in hex").c_str());
  }
  return true;
}

}  // namespace

// Size and CRC-32 cover the whole piece even when only its head is kept. A piece of exactly
// kLargePiece bytes is still kept whole. The head is copied without a length check, so kHeadBytes
// must not grow beyond the smallest piece that gets summarized.
Sent Summarize(const unsigned char* bytes, std::size_t size, bool every_byte) {
  Sent sent;
  sent.size = size;
  sent.crc = wire::Crc32(0, bytes, size);
  sent.full = every_byte || size <= kLargePiece;
  sent.bytes.assign(reinterpret_cast<const char*>(bytes), sent.full ? size : kHeadBytes);
  return sent;
}

std::string UtcNow() {
  using namespace std::chrono;
  const int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // Rounds down for times before 1970 too: -1 ms gives day -1 with 86399999 ms left, which is
  // 23:59:59.999 of 31 December 1969, and not a negative time of day.
  const int64_t days = (ms >= 0 ? ms : ms - 86399999) / 86400000;
  const int64_t of_day = ms - days * 86400000;
  int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(days, &year, &month, &day);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<long long>(year), month, day,
                static_cast<unsigned>(of_day / 3600000), static_cast<unsigned>(of_day / 60000 % 60),
                static_cast<unsigned>(of_day / 1000 % 60), static_cast<unsigned>(of_day % 1000));
  return text;
}

std::string CodeText(uint32_t code) {
  // Room for "0x", 8 digits and the terminator. Word reads the same form back for "code".
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

Call RecordedCall(const std::string& port, uint32_t code, const unsigned char* sent, std::size_t sent_size,
                  bool every_byte, const void* out, uint32_t out_cap, const uint32_t* out_len, int32_t result,
                  const std::string& error) {
  Call call;
  call.port = port;
  call.code = code;
  call.sent = Summarize(sent, sent_size, every_byte);
  call.capacity = out_cap;
  // Without a count there is no telling how much of the buffer was filled, so the reply stays
  // empty, and ParseCall expects no bytes for a null count.
  if (out_len != nullptr) {
    call.has_count = true;
    call.count = *out_len;
    // A count may be larger than the buffer; the smaller of the two keeps the copy inside it,
    // while `count` keeps what was reported.
    if (out != nullptr) call.reply.assign(static_cast<const char*>(out), std::min(*out_len, out_cap));
  }
  call.result = result;
  call.error = error;
  return call;
}

std::string FormatCall(const Call& call) {
  // The ordered type writes the fields in the order they are set here. The dump adds no line
  // breaks and escapes those inside strings, so one call is one line, which the readers rely on.
  Json line;
  line["time"] = call.time;
  line["port"] = call.port;
  line["code"] = CodeText(call.code);
  if (call.sent.full) {
    line["sent"] = Hex(call.sent.bytes);
  } else {
    line["sent_size"] = call.sent.size;
    line["sent_crc32"] = wire::Crc32Text(call.sent.crc);
    line["sent_head"] = Hex(call.sent.bytes);
  }
  line["capacity"] = call.capacity;
  line["reply"] = Hex(call.reply);
  // Written as null instead of being left out, since ParseCall refuses a line without the field.
  line["count"] = call.has_count ? Json(call.count) : Json(nullptr);
  line["result"] = call.result;
  if (!call.error.empty()) line["error"] = call.error;
  // A transport's message may not be valid UTF-8: replaced, never refused.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool ParseCall(std::string_view text, Call* call, std::string* error) {
  Json object;
  try {
    object = Json::parse(text);
  } catch (const Json::exception& e) {
    // A syntax error, or a number beyond a double (out_of_range): what
    // stands behind the library's "[json.exception.parse_error.101] " tag.
    const std::string what = e.what();
    const std::size_t tag_end = what.find("] ");
    std::string reason = tag_end == std::string::npos ? what : what.substr(tag_end + 2);
    // The parser sees one line only: its own line number would mislead.
    if (const std::size_t at = reason.find("at line 1, column "); at != std::string::npos) reason.erase(at + 3, 8);
    *error = "not valid JSON: " + reason;
    return false;
  }
  if (!object.is_object()) {
    *error = "not a JSON object";
    return false;
  }
  Fields fields{object, error};
  *call = Call{};
  int64_t capacity = 0;
  int64_t result = 0;
  // Stops at the first field that fails, so the message names that one and `call` may be left
  // partly filled. Only the presence of "count" is asked here, because it may be null.
  if (!fields.Text("time", &call->time) || !fields.Text("port", &call->port) ||
      !fields.Word("code", true, &call->code) || !ParseSent(fields, &call->sent) ||
      !fields.Integer("capacity", 0, UINT32_MAX, &capacity) || !fields.Bytes("reply", &call->reply) ||
      !fields.Integer("result", INT32_MIN, INT32_MAX, &result) || fields.Find("count") == nullptr) {
    return false;
  }
  call->capacity = static_cast<uint32_t>(capacity);
  call->result = static_cast<int32_t>(result);
  // Find has shown that the field exists; on a missing one, operator[] would add a null to the
  // object.
  if (!object["count"].is_null()) {
    int64_t count = 0;
    // Wrong replaces the message Integer has set, which would not say that null is allowed too.
    if (!fields.Integer("count", 0, UINT32_MAX, &count)) return fields.Wrong("count", "an integer from 0 to 4294967295, or null");
    call->has_count = true;
    call->count = static_cast<uint32_t>(count);
  }
  // The writer stores the first min(count, capacity) bytes of the buffer: a
  // reply of another size would leave the rest of the host's buffer as it
  // was while the count claims it.
  const uint64_t stored = call->has_count ? std::min(call->count, call->capacity) : 0;
  // A count of 600 with a capacity of 512 calls for 512 bytes, and a null count for none.
  if (call->reply.size() != stored) {
    *error = "the reply holds " + std::to_string(call->reply.size()) + " bytes, not the " + std::to_string(stored) +
             " that its count (" + (call->has_count ? std::to_string(call->count) : "null") + ") and capacity (" +
             std::to_string(call->capacity) + ") call for";
    return false;
  }
  // Optional, as FormatCall leaves out an empty error.
  if (object.contains("error") && !fields.Text("error", &call->error)) return false;
  return true;
}

namespace {

// One line of a recording, its line end taken off; false and "line N: reason".
bool ParseLine(std::size_t line_number, std::string_view line, std::vector<Call>* calls, std::string* error) {
  // Takes off one carriage return, so a file saved with Windows line ends reads the same. A line
  // of nothing else then counts as empty and is refused.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  Call call;
  std::string reason;
  if (line.empty()) {
    reason = "an empty line";
  } else {
    ParseCall(line, &call, &reason);  // sets the reason only when it refuses the line
  }
  // The reason doubles as the sign of failure, so whatever refuses a line must set a text that is
  // not empty.
  if (!reason.empty()) {
    *error = "line " + std::to_string(line_number) + ": " + reason;
    return false;
  }
  // Counted from 1, as in the error messages.
  call.line = line_number;
  calls->push_back(std::move(call));
  return true;
}

// The last line, which has no line end: read when it is a whole call (a
// file edited by hand), else refused as cut.
bool ParseLastLine(std::size_t line_number, std::string_view line, std::vector<Call>* calls, std::string* error) {
  // The call is added only when the line is whole, so a refusal leaves `calls` as it was. The
  // reason ParseLine gave is overwritten by the one below.
  if (ParseLine(line_number, line, calls, error)) return true;
  *error = "line " + std::to_string(line_number) +
           ": the line is cut: it has no line end and is no whole call (the recording stopped in the middle of a call)";
  return false;
}

// Lets unique_ptr close the file on every way out of the reader. It does not call its deleter for
// null, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

// Empty text is a valid recording without calls. After a refusal, `calls` still holds those of the
// lines before the bad one, so the result must be checked before they are used.
bool ParseRecording(std::string_view text, std::vector<Call>* calls, std::string* error) {
  calls->clear();
  std::size_t line_number = 0;
  for (std::size_t start = 0; start < text.size();) {
    ++line_number;
    const std::size_t end = text.find('\n', start);
    // Reached only with text left after the last line end; a recording that ends in one leaves the
    // loop instead.
    if (end == std::string_view::npos) return ParseLastLine(line_number, text.substr(start), calls, error);
    if (!ParseLine(line_number, text.substr(start, end - start), calls, error)) return false;
    start = end + 1;
  }
  return true;
}

// Keeps the line rules of ParseRecording but reads in chunks, so that it holds one chunk and one
// line of text at a time. Trouble with the file itself gives kUnreadable, and a line that is
// refused or too long gives kMalformed. In both cases `calls` may hold the calls read so far.
ReadResult ReadRecordingFile(const std::string& path, std::vector<Call>* calls, std::string* error,
                             const ReadLimits& limits) {
  calls->clear();
  // Checked before opening: opening a FIFO waits for a writer, and a device
  // such as /dev/zero never ends.
  std::error_code failure;
  // Follows symbolic links, so a link to a regular file is accepted.
  const std::filesystem::file_status status = std::filesystem::status(path, failure);
  if (failure) {
    *error = "cannot open " + path + ": " + failure.message();
    return ReadResult::kUnreadable;
  }
  if (!std::filesystem::is_regular_file(status)) {
    *error = "cannot read " + path + ": it is not a regular file";
    return ReadResult::kUnreadable;
  }
  const uint64_t size = std::filesystem::file_size(path, failure);
  // A size that cannot be told does not stop the reading, since the running total below keeps the
  // same limit.
  if (!failure && size > limits.file_bytes) {
    *error = "cannot read " + path + ": it is " + std::to_string(size) + " bytes, more than the " +
             std::to_string(limits.file_bytes) + " a recording may have";
    return ReadResult::kUnreadable;
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return ReadResult::kUnreadable;
  }
  // The limits hold for what is read too, should the file grow meanwhile.
  std::string line;
  std::size_t line_number = 1;
  uint64_t total = 0;
  // At least one byte, because a read of zero bytes returns 0 and would look like the end of the
  // file.
  std::vector<char> chunk(std::max<std::size_t>(limits.read_bytes, 1));
  for (;;) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
    // Zero means either the end or an error, and only ferror tells them apart.
    if (n == 0) {
      if (std::ferror(file.get())) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return ReadResult::kUnreadable;
      }
      break;
    }
    total += n;
    if (total > limits.file_bytes) {
      *error = "cannot read " + path + ": it grew beyond the " + std::to_string(limits.file_bytes) +
               " bytes a recording may have";
      return ReadResult::kUnreadable;
    }
    // A chunk may hold several lines or part of one. From "ab\ncd" the first piece is "ab\n",
    // which is parsed as "ab"; "cd" stays in `line` until the next chunk brings its end.
    for (std::size_t at = 0; at < n;) {
      const char* begin = chunk.data() + at;
      const auto* end = static_cast<const char*>(std::memchr(begin, '\n', n - at));
      const std::size_t piece = end == nullptr ? n - at : static_cast<std::size_t>(end - begin) + 1;
      // Checked before appending, so `line` never outgrows the limit. The line end counts towards
      // it.
      if (line.size() + piece > limits.line_bytes) {
        *error = "line " + std::to_string(line_number) + ": longer than the " + std::to_string(limits.line_bytes) +
                 " bytes a line may have";
        return ReadResult::kMalformed;
      }
      line.append(begin, piece);
      at += piece;
      if (end == nullptr) break;
      line.pop_back();  // the line end
      if (!ParseLine(line_number, line, calls, error)) return ReadResult::kMalformed;
      line.clear();
      ++line_number;
    }
  }
  // What is left had no line end. After a file that ends in one, `line` is empty and nothing more
  // is parsed.
  if (!line.empty() && !ParseLastLine(line_number, line, calls, error)) return ReadResult::kMalformed;
  return ReadResult::kRead;
}

// Quotes the bytes around a position for a message. For position 20 of 100 bytes it shows bytes 12
// to 43, with "..." on both sides because bytes are left out at each end.
std::string Excerpt(std::string_view bytes, std::size_t at) {
  const std::size_t from = at > kExcerptBefore ? at - kExcerptBefore : 0;
  const std::size_t to = std::min(bytes.size(), at + kExcerptAfter);
  std::string text = "\"";
  if (from > 0) text += "...";
  for (std::size_t i = from; i < to; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // The quote and the backslash are escaped as well, so that neither can be mistaken for the
    // closing quote or the start of an escape.
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      text += static_cast<char>(byte);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  if (to < bytes.size()) text += "...";
  return text + "\"";
}

// Returns "" when the piece matches, else a description of the first thing that differs: a byte,
// then the size, then the CRC-32. For a summarized piece the byte comparison covers the head only.
std::string CompareSent(const Sent& expected, const unsigned char* bytes, std::size_t size) {
  const std::string_view actual(reinterpret_cast<const char*>(bytes), size);
  const std::string_view known(expected.bytes);
  const std::size_t common = std::min(known.size(), actual.size());
  std::size_t at = 0;
  while (at < common && known[at] == actual[at]) ++at;
  const std::string sizes = "expected " + std::to_string(expected.size) + " bytes, sent " + std::to_string(size);
  // A differing byte is reported ahead of a differing size, with both sizes added to the message.
  if (at < common) {
    return "the first difference is at byte " + std::to_string(at) + ": expected " +
           ByteText(static_cast<unsigned char>(known[at])) + ", sent " + ByteText(static_cast<unsigned char>(actual[at])) +
           " (" + sizes + "); expected " + Excerpt(known, at) + ", sent " + Excerpt(actual, at);
  }
  // From here on the shorter text is a beginning of the other. With "abcde" expected and "abc"
  // sent, `at` is 3, which equals `size`, so it is the sent bytes that end.
  if (expected.size != size) {
    return "the bytes agree up to byte " + std::to_string(at) + ", where the " +
           (at == size ? std::string("sent bytes end") : std::string("expected bytes end")) + " (" + sizes +
           "); expected " + Excerpt(known, at) + ", sent " + Excerpt(actual, at);
  }
  // Behind the head, the CRC-32 is all there is to compare. A full piece has been compared byte by
  // byte already.
  if (!expected.full && wire::Crc32(0, bytes, size) != expected.crc) {
    return "the first " + std::to_string(known.size()) + " bytes and the size (" + std::to_string(size) +
           ") agree, but the CRC-32 differs: expected " + wire::Crc32Text(expected.crc) + ", sent " +
           wire::Crc32Text(wire::Crc32(0, bytes, size));
  }
  return "";
}

// Gives equal pieces equal keys, however they were recorded: a large one is keyed by size, CRC-32
// and head even when all its bytes are there. The first character keeps the two forms apart, so a
// small piece cannot have the key of a large one.
std::string SentKey(const Sent& sent) {
  if (sent.size <= kLargePiece) return "=" + sent.bytes;
  return "#" + std::to_string(sent.size) + "/" + wire::Crc32Text(sent.crc) + "/" + sent.bytes.substr(0, kHeadBytes);
}

std::string CommandName(const Sent& sent) {
  const std::string& bytes = sent.bytes;
  // Command names begin with P; a head may come without its length field
  // (an upload sends it as a piece of its own).
  if (bytes.size() < 2 || bytes[0] != kEsc || bytes[1] != 'P') return "";
  // May be shorter than kNameSize when the bytes end early; what is there is taken as the name.
  std::string name = bytes.substr(1, kNameSize);
  for (char c : name) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // not, the second one catches them.
    if (c < 0x20 || c >= 0x7F) return "";
  }
  // Tested only when a whole header is there. Shorter bytes pass on their name alone.
  if (bytes.size() >= kHeaderSize && !wire::IsLengthField(std::string_view(bytes).substr(1 + kNameSize, kLengthFieldSize))) {
    return "";
  }
  // Takes off the padding spaces. The name begins with P, so a character that is no space is
  // always found.
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

// Counts calls, failures and bytes per command name and kind. A write without a command is counted
// under the last command written to the same port: after a write of "PX", a write of plain data
// adds to the same entry, even if a query or a write to another port came between.
std::vector<CommandCount> CountCommands(const std::vector<Call>& calls) {
  std::vector<CommandCount> counts;
  std::map<std::string, std::string> last_write;  // per port
  for (const Call& call : calls) {
    const bool write = call.code == ZIRORI_WRITE_CONTROL_CODE;
    std::string name = CommandName(call.sent);
    if (write && name.empty()) {
      const auto found = last_write.find(call.port);
      name = found != last_write.end() ? found->second : "(data without a command)";
    } else if (name.empty()) {
      name = "(no command block)";
    } else if (write) {
      // Set by writes only, and also by one that failed, so a query never takes over the data that
      // follows.
      last_write[call.port] = name;
    }
    const std::string kind = write ? "write" : call.code == ZIRORI_QUERY_CONTROL_CODE ? "query" : CodeText(call.code);
    // Searched in order and extended at the end, so the counts come out in the order in which the
    // commands first appear.
    auto found = std::find_if(counts.begin(), counts.end(),
                              [&](const CommandCount& count) { return count.name == name && count.kind == kind; });
    if (found == counts.end()) found = counts.insert(counts.end(), CommandCount{name, kind});
    ++found->calls;
    if (call.result == 0) ++found->failed;
    // The size of the whole piece; the stored bytes may be only its head.
    found->bytes += call.sent.size;
  }
  return counts;
}

}  // namespace zirori::recording
