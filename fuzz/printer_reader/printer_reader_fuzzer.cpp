// Fuzzes zirori-printer's command reader with arbitrary byte streams cut
// into arbitrary reads and connections. What it gives is checked against a
// plain reading of each connection's bytes taken whole: the same log, the
// same command blocks handed on, write pieces within their bound, so that
// a command cut by its connection's end is never received whole and no
// read boundary changes what is received. Every log line parses back.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "command_reader.h"
#include "crc32.h"
#include "fuzz_support.h"
#include "printer_log.h"
#include "printer_reader.h"
#include "sim_printer.h"
#include "wire.h"

namespace {

using namespace zirori::printer;
namespace wire = zirori::wire;

#define CHECK ZIRORI_FUZZ_CHECK

bool IsWrite(const std::string& name) { return zirori::sim::FindWrite(name) != nullptr; }

// One log entry, and for a command received whole the bytes handed on for it.
struct Expected {
  LogEntry entry;
  std::string block;
};

LogEntry Entry(LogEntry::Kind kind, std::string name, uint64_t length) {
  LogEntry entry;
  entry.kind = kind;
  entry.line = "tcp";
  entry.name = std::move(name);
  entry.length = length;
  return entry;
}

std::string NameOf(std::string_view head) {
  std::string name(head.substr(1, std::min<std::size_t>(head.size() - 1, wire::kNameSize)));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// The bytes of one connection, read whole: a head is ESC and 31 bytes
// without ESC; an ESC sooner begins a new command.
std::vector<Expected> ReadWhole(std::string_view bytes) {
  std::vector<Expected> out;
  uint64_t skipped = 0;
  const auto flush = [&] {
    if (skipped > 0) out.push_back({Entry(LogEntry::Kind::kSkipped, "", skipped), ""});
    skipped = 0;
  };
  const auto dropped = [&](std::string_view head, DropReason reason, uint64_t got, int64_t announced) {
    flush();
    Expected drop{Entry(LogEntry::Kind::kDropped, NameOf(head), got), ""};
    drop.entry.reason = reason;
    drop.entry.announced = announced;
    out.push_back(std::move(drop));
  };
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes[at] != wire::kEsc) {
      ++skipped;
      ++at;
      continue;
    }
    const std::size_t next_esc = bytes.find(wire::kEsc, at + 1);
    if (next_esc < at + wire::kHeaderSize) {
      dropped(bytes.substr(at, next_esc - at), DropReason::kNewHead, 0, -1);
      at = next_esc;
      continue;
    }
    if (bytes.size() - at < wire::kHeaderSize) {
      dropped(bytes.substr(at), DropReason::kConnectionEnded, 0, -1);
      break;
    }
    wire::Header header;
    std::string error;
    if (!wire::ParseHeader(bytes.substr(at, wire::kHeaderSize), &header, &error) ||
        (!IsWrite(header.name) && header.length > CommandReader::kMaxQueryPayload)) {
      skipped += wire::kHeaderSize;
      at += wire::kHeaderSize;
      continue;
    }
    const std::size_t payload_at = at + wire::kHeaderSize;
    if (bytes.size() - payload_at < header.length) {
      dropped(bytes.substr(at), DropReason::kConnectionEnded, bytes.size() - payload_at,
              static_cast<int64_t>(header.length));
      break;
    }
    flush();
    const std::size_t length = static_cast<std::size_t>(header.length);
    Expected received{Entry(LogEntry::Kind::kReceived, header.name, length),
                      std::string(bytes.substr(at, wire::kHeaderSize + length))};
    received.entry.crc = wire::Crc32(0, bytes.data() + payload_at, length);
    out.push_back(std::move(received));
    at = payload_at + length;
  }
  flush();
  return out;
}

// The reader's steps, as entries and blocks, with the checks on each step.
class Collector {
 public:
  void Take(const std::vector<Step>& steps, const CommandReader& reader) {
    for (const Step& step : steps) {
      if (step.kind == Step::Kind::kWrite) {
        // The head goes on alone, then payload pieces within the bound.
        CHECK(writing_ || step.bytes.size() == wire::kHeaderSize);
        CHECK(!writing_ || (!step.bytes.empty() && step.bytes.size() <= CommandReader::kWritePiece));
        block_ += step.bytes;
        writing_ = !step.last;
      } else {
        // Only a drop comes in the middle of a write.
        CHECK(!writing_ || step.kind == Step::Kind::kDropped);
        writing_ = false;
        block_ = step.kind == Step::Kind::kQuery ? step.bytes : "";
      }
      LogEntry entry;
      if (!EntryOf(step, "tcp", &entry)) continue;
      const std::string line = LogLine(entry);
      CHECK(line.find('\n') == std::string::npos);
      LogEntry parsed;
      CHECK(ParseLogLine(line, &parsed));
      CHECK(parsed == entry);
      got_.push_back({entry, block_});
      block_.clear();
    }
    CHECK(reader.WriteUnderway() == writing_);
  }
  const std::vector<Expected>& got() const { return got_; }

 private:
  std::vector<Expected> got_;
  std::string block_;
  bool writing_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using zirori::printer_fuzz::kMaxCuts;
  const std::size_t cut_count = std::min<std::size_t>(data[0] % (kMaxCuts + 1), size - 1);
  const std::string_view cuts(reinterpret_cast<const char*>(data + 1), cut_count);
  const std::string_view stream(reinterpret_cast<const char*>(data + 1 + cut_count), size - 1 - cut_count);

  CommandReader reader(IsWrite);
  Collector collector;
  std::vector<Expected> expected;
  std::size_t at = 0, connection = 0, next = 0, ends_in_a_row = 0;
  const auto end_connection = [&] {
    collector.Take(reader.End(), reader);
    CHECK(!reader.InCommand());
    for (Expected& e : ReadWhole(stream.substr(connection, at - connection))) expected.push_back(std::move(e));
    connection = at;
  };
  while (at < stream.size()) {
    std::size_t piece = cuts.empty() ? stream.size() : static_cast<unsigned char>(cuts[next++ % cuts.size()]);
    if (piece == 0 && ++ends_in_a_row <= cuts.size()) {
      end_connection();
      continue;
    }
    // Cuts of nothing but ends: the rest comes in one read.
    if (piece == 0) piece = stream.size();
    ends_in_a_row = 0;
    piece = std::min(piece, stream.size() - at);
    collector.Take(reader.Feed(stream.data() + at, piece), reader);
    at += piece;
  }
  end_connection();

  const std::vector<Expected>& got = collector.got();
  CHECK(got.size() == expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    CHECK(got[i].entry == expected[i].entry);
    CHECK(got[i].block == expected[i].block);
  }
  return 0;
}
