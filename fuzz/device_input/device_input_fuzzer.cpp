// Fuzzes the device transport's reply reader with arbitrary byte streams
// handed out in arbitrary pieces, its port map parser with arbitrary files,
// and its command framing with arbitrary calls of a host. Each result is
// checked against what the input must give: a frame is accepted exactly
// when its 8 digits and all the payload they announce arrived, the stored
// bytes are the frame's first ones, nothing behind the frame is read, and
// every port map entry is a valid name with an endpoint that describes
// itself back; each line the framing opens carries one command (a valid
// head, then at most the payload it announces, all of it unless
// abandoned), its bytes are the host's in order, and nothing is lost while
// nothing is abandoned. The sanitizers catch any access outside the reply
// buffer, which is a heap block of exactly the capacity.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_framing.h"
#include "device_input.h"
#include "frame_reader.h"
#include "fuzz_support.h"
#include "port_names.h"
#include "wire.h"

namespace {

using namespace zirori::device;
using namespace zirori::device_fuzz;
namespace wire = zirori::wire;

#define CHECK(condition) ZIRORI_FUZZ_CHECK(condition)

class CutSource : public ByteSource {
 public:
  CutSource(std::string_view stream, std::string_view cuts, Result end) : stream_(stream), cuts_(cuts), end_(end) {}
  Result Read(unsigned char* buffer, std::size_t len, std::size_t* got, std::string* why) override {
    CHECK(len > 0);
    if (stream_.empty()) {
      *why = "the end";
      return end_;
    }
    std::size_t piece = cuts_.empty() ? stream_.size() : static_cast<unsigned char>(cuts_[next_++ % cuts_.size()]);
    piece = std::max<std::size_t>(1, std::min({piece, len, stream_.size()}));
    std::memcpy(buffer, stream_.data(), piece);
    stream_.remove_prefix(piece);
    *got = piece;
    return Result::kData;
  }
  std::size_t Left() const { return stream_.size(); }

 private:
  std::string_view stream_;
  std::string_view cuts_;
  std::size_t next_ = 0;
  Result end_;
};

void FuzzReply(const uint8_t* data, std::size_t size) {
  if (size < 5) return;
  const std::size_t capacity = (data[1] | (data[2] << 8)) % (kMaxCapacity + 1);
  const ByteSource::Result ends[] = {ByteSource::Result::kTimeout, ByteSource::Result::kEnd, ByteSource::Result::kError};
  const ByteSource::Result end = ends[data[3] % 3];
  const std::size_t cut_count = std::min<std::size_t>(data[4] % (kMaxCuts + 1), size - 5);
  const std::string_view cuts(reinterpret_cast<const char*>(data + 5), cut_count);
  const std::string_view stream(reinterpret_cast<const char*>(data + 5 + cut_count), size - 5 - cut_count);

  // What the frame must be, worked out apart from the reader.
  bool digits = stream.size() >= 8;
  uint64_t announced = 0;
  for (std::size_t i = 0; digits && i < 8; ++i) {
    digits = stream[i] >= '0' && stream[i] <= '9';
    announced = announced * 10 + static_cast<uint64_t>(stream[i] - '0');
  }
  const bool whole = digits && stream.size() - 8 >= announced;

  std::unique_ptr<unsigned char[]> out(capacity > 0 ? new unsigned char[capacity] : nullptr);
  CutSource source(stream, cuts, end);
  const FrameResult result = ReadFrame(source, out.get(), static_cast<uint32_t>(capacity));
  CHECK(result.ok == whole);
  CHECK(result.consumed == stream.size() - source.Left());
  if (whole) {
    const uint64_t frame = 8 + announced;
    CHECK(result.error.empty());
    CHECK(result.payload_length == announced);
    CHECK(result.consumed == frame);  // nothing behind the frame was read
    CHECK(result.stored == std::min<uint64_t>(frame, capacity));
    CHECK(result.stored == 0 || std::memcmp(out.get(), stream.data(), result.stored) == 0);
  } else {
    CHECK(!result.error.empty());
    CHECK(result.stored == 0);
    // A bad field is refused as soon as its 8 bytes are in.
    if (stream.size() >= 8 && !digits) CHECK(result.consumed == 8);
    if (digits) CHECK(result.consumed == stream.size());
  }
}

bool IsPortName(const std::string& name) {
  if (name.empty() || name.size() >= zirori::kPortSlotUnits) return false;
  for (char c : name) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

void FuzzPortMap(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const PortMap map = ParsePortMap(text);
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  lines += 1;
  int previous = 0;
  for (const PortMapEntry& entry : map.entries) {
    CHECK(IsPortName(entry.name));
    CHECK(entry.line > previous && static_cast<std::size_t>(entry.line) <= lines);
    previous = entry.line;
    CHECK(map.Find(entry.name) == &entry);  // one entry per name
    CHECK(map.FindError(entry.name) == nullptr);
    CHECK(entry.endpoint.from_port_map);
    const std::string described = Describe(entry.endpoint);
    if (entry.endpoint.kind == Endpoint::Kind::kDevice) {
      CHECK(!entry.endpoint.path.empty() && entry.endpoint.path[0] == '/');
      // A '#' may be within a path, never after a blank (that begins a comment).
      CHECK(entry.endpoint.path.find_first_of(" \t\n") == std::string::npos);
    } else if (entry.endpoint.kind == Endpoint::Kind::kUsb) {
      CHECK(described.compare(0, 4, "usb:") == 0);
      Endpoint again;
      std::string error;
      CHECK(ParseUsbId(described.substr(4), true, &again, &error));
      CHECK(again.vendor == entry.endpoint.vendor && again.product == entry.endpoint.product &&
            again.serial == entry.endpoint.serial);
    } else {
      // The description parses back to the same endpoint.
      CHECK(described.compare(0, 6, "tcp://") == 0);
      Endpoint again;
      std::string error;
      CHECK(ParseHostPort(described.substr(6), true, &again, &error));
      CHECK(again.host == entry.endpoint.host && again.port == entry.endpoint.port);
    }
  }
  for (const PortMapError& error : map.errors) {
    CHECK(error.line >= 1 && static_cast<std::size_t>(error.line) <= lines);
    CHECK(!error.message.empty());
    CHECK(map.Find(error.name) == nullptr || error.name.empty());
  }
  // A plain reference for the lines that are surely good: a name and an
  // absolute path of ordinary characters, the name on no other line. Each
  // must be an entry with that path, so a parser that drops good lines fails.
  std::vector<std::pair<std::string, std::string>> plain;  // name, path
  std::vector<std::string> first_fields;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string line(text.substr(at, end - at));
    at = end + 1;
    // A comment begins with a '#' at the line's start or after a blank.
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
        line.resize(i);
        break;
      }
    }
    // A carriage return is blank at either end of a line only.
    const std::size_t first = line.find_first_not_of(" \t\r");
    line = first == std::string::npos ? std::string() : line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
    std::vector<std::string> fields;
    std::string field;
    for (char c : line + " ") {
      if (c == ' ' || c == '\t') {
        if (!field.empty()) fields.push_back(field);
        field.clear();
      } else {
        field += c;
      }
    }
    if (fields.empty()) continue;
    first_fields.push_back(fields[0]);
    const bool ordinary_path = fields.size() == 2 && fields[1].size() > 1 && fields[1][0] == '/' &&
                               fields[1].size() <= 256 &&
                               fields[1].find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-") ==
                                   std::string::npos;
    if (ordinary_path && IsPortName(fields[0])) plain.push_back({fields[0], fields[1]});
  }
  for (const auto& [name, path] : plain) {
    if (std::count(first_fields.begin(), first_fields.end(), name) != 1) continue;
    const PortMapEntry* entry = map.Find(name);
    CHECK(entry != nullptr && entry->endpoint.kind == Endpoint::Kind::kDevice && entry->endpoint.path == path);
  }

  // The first line as a port name: resolved or refused, never both.
  const std::string first(text.substr(0, std::min<std::size_t>(text.find('\n'), zirori::kPortSlotUnits - 1)));
  Endpoint endpoint;
  std::string error;
  const bool resolved = ParseBuiltInName(first, &endpoint, &error);
  CHECK(resolved == error.empty());
  if (resolved) CHECK(!Describe(endpoint).empty());
}

// The bytes of one command on its line: a valid head, then no more payload than it announces.
void CheckCommand(const std::string& bytes, bool whole) {
  CHECK(bytes.size() >= wire::kHeaderSize);
  wire::Header header;
  std::string error;
  CHECK(wire::ParseHeader(std::string_view(bytes).substr(0, wire::kHeaderSize), &header, &error));
  const uint64_t announced = header.has_length ? header.length : 0;
  if (whole) {
    CHECK(bytes.size() == wire::kHeaderSize + announced);
  } else {
    CHECK(bytes.size() > wire::kHeaderSize && bytes.size() < wire::kHeaderSize + announced);
  }
}

// Whether `part` is `all` with some bytes left out, order kept.
bool IsSubsequence(const std::string& part, const std::string& all) {
  std::size_t at = 0;
  for (char c : all) at += at < part.size() && part[at] == c;
  return at == part.size();
}

void FuzzCalls(const uint8_t* data, std::size_t size) {
  CommandFraming framing;
  std::string written;     // every byte of the write calls that succeeded
  std::string sent;        // every byte put on a line
  std::string line;        // the command on the open line
  bool line_open = false;
  bool lossless = true;    // nothing abandoned or failed so far
  const auto close_line = [&](bool whole) {
    CHECK(line_open);
    CheckCommand(line, whole);
    line.clear();
    line_open = false;
  };
  std::size_t at = 1;
  while (at < size) {
    const int call = data[at++] % 4;
    if (call == kQuery || call == kTimeout) {
      const bool was_open = framing.Open(), was_on_line = framing.OnLine();
      const Abandoned where = framing.Abandon();
      CHECK(was_on_line == (where == Abandoned::kOnLine) && was_on_line == line_open);
      CHECK(was_open == (where != Abandoned::kNone));
      if (where != Abandoned::kNone) lossless = false;
      if (line_open) close_line(false);
      CHECK(!framing.Open() && !framing.OnLine());
      continue;
    }
    std::size_t length = 0;
    if (call == kPiece && at + 2 <= size) {
      length = std::min<std::size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
      at += 2;
    }
    const unsigned char* bytes = data + at;
    at += length;
    const bool was_open = framing.Open();
    // The rule, from what the framing says of its command.
    const uint64_t owed = framing.Owed();
    const bool new_head = wire::BeginsLikeHeader(bytes, length) && (owed == 0 || framing.OnLine() || length > owed);
    const FramingStep step = framing.Write(bytes, length);
    if (length == 0) CHECK(step.ok && step.spans.empty() && step.abandoned == Abandoned::kNone);
    if (!was_open && length > 0 && bytes[0] != wire::kEsc) CHECK(!step.ok);
    if (was_open && new_head) CHECK(step.abandoned != Abandoned::kNone);
    if (was_open && !new_head && step.ok) CHECK(step.abandoned == Abandoned::kNone);
    if (!was_open) CHECK(step.abandoned == Abandoned::kNone);
    if (step.abandoned == Abandoned::kOnLine) close_line(false);
    if (step.abandoned != Abandoned::kNone) lossless = false;
    if (!step.ok) {
      CHECK(!step.error.empty() && step.spans.empty() && !framing.Open());
      if (line_open) close_line(false);  // a failed call drops the command it continued
      lossless = false;
      continue;
    }
    written.append(reinterpret_cast<const char*>(bytes), length);
    for (const LineSpan& span : step.spans) {
      CHECK(span.opens != line_open);
      CHECK(span.opens || span.held.empty());
      CHECK(span.bytes == nullptr || (span.bytes >= bytes && span.bytes + span.size <= bytes + length));
      line_open = true;
      line += span.held;
      line.append(reinterpret_cast<const char*>(span.bytes), span.size);
      sent += span.held;
      sent.append(reinterpret_cast<const char*>(span.bytes), span.size);
      if (span.completes) close_line(true);
    }
    CHECK(framing.OnLine() == line_open);
    if (line_open) CHECK(framing.Owed() > 0);
    CHECK(IsSubsequence(sent, written));
    if (lossless) {
      // All of it went out, but for a head kept back until its payload starts.
      CHECK(sent == written.substr(0, sent.size()));
      const std::size_t kept = written.size() - sent.size();
      CHECK(framing.Open() && !framing.OnLine() ? kept >= 1 && kept <= wire::kHeaderSize : kept == 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 3) {
    case 0:
      FuzzReply(data, size);
      break;
    case 1:
      FuzzPortMap(data, size);
      break;
    default:
      FuzzCalls(data, size);
  }
  return 0;
}
