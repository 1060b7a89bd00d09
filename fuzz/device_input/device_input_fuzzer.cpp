// Fuzzes the device transport's reply reader with arbitrary byte streams
// handed out in arbitrary pieces, and its port map parser with arbitrary
// files. Each result is checked against what the input must give: a frame
// is accepted exactly when its 8 digits and all the payload they announce
// arrived, the stored bytes are the frame's first ones, nothing behind the
// frame is read, and every port map entry is a valid name with an endpoint
// that describes itself back. The sanitizers catch any access outside the
// reply buffer, which is a heap block of exactly the capacity.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "device_input.h"
#include "frame_reader.h"
#include "port_names.h"

namespace {

using namespace zirori::device;
using namespace zirori::device_fuzz;

#define CHECK(condition)                                                  \
  do {                                                                    \
    if (!(condition)) {                                                   \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #condition, __LINE__); \
      std::abort();                                                       \
    }                                                                     \
  } while (0)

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
      CHECK(entry.endpoint.path.find_first_of(" \t\n#") == std::string::npos);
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
  // The first line as a port name: resolved or refused, never both.
  const std::string first(text.substr(0, std::min<std::size_t>(text.find('\n'), zirori::kPortSlotUnits - 1)));
  Endpoint endpoint;
  std::string error;
  const bool resolved = ParseBuiltInName(first, &endpoint, &error);
  CHECK(resolved == error.empty());
  if (resolved) CHECK(!Describe(endpoint).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    FuzzReply(data, size);
  } else {
    FuzzPortMap(data, size);
  }
  return 0;
}
