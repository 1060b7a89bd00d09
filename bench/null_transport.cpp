/*
 * Answers exchanges from memory. SetNullReply frames a payload once, and Entry then copies that
 * frame to each query and accepts each write. Between StartRecording and StopRecording, Entry also
 * logs its arguments. The state sits in plain globals, so use it from one thread.
 */
#include "null_transport.h"

#include <cstdio>
#include <cstring>

#include "core/platform.h"

namespace zirori::bench {
namespace {

// Pieces up to this size are copied when recorded; larger ones are the
// caller's data, replayed from where they stand.
constexpr uint32_t kCopiedPiece = 4096;

unsigned char reply[4096];
uint32_t reply_length = 0;
const void* last_written = nullptr;
bool recording = false;
std::vector<RecordedCall> recorded;

int32_t ZIRORI_CALL Entry(const ZiRoriPortChar*, uint32_t code, const void* in, uint32_t in_length, void* out,
                          uint32_t capacity, uint32_t* out_length) {
  if (recording) {
    const auto* bytes = static_cast<const char*>(in);
    // Above 4096 bytes the copy stays empty, and its size differing from in_length tells a replay
    // to use the pointer.
    recorded.push_back({code, in_length <= kCopiedPiece ? std::string(bytes, in_length) : std::string(), in,
                        in_length, capacity});
  }
  // A null reply buffer marks a write; *out_length then stays as the caller set it.
  if (out == nullptr) {
    last_written = in;
    return 1;
  }
  const uint32_t stored = reply_length < capacity ? reply_length : capacity;
  std::memcpy(out, reply, stored);
  *out_length = stored;
  return 1;
}

}  // namespace

void BindNullTransport() { BindTransport(Entry); }
ZiRoriMonitorIoControl NullTransportEntry() { return Entry; }

void SetNullReply(const std::string& payload) {
  char length[9];
  // A payload of PQTY120 is framed as 00000007PQTY120, 15 bytes in all.
  std::snprintf(length, sizeof length, "%08u", static_cast<unsigned>(payload.size()));
  const std::string framed = std::string(length, 8) + payload;
  reply_length = static_cast<uint32_t>(framed.size());
  std::memcpy(reply, framed.data(), framed.size());
}

const void* LastWrittenBytes() { return last_written; }

void StartRecording() {
  // StopRecording moved the old calls out, which leaves the vector's content unspecified.
  recorded.clear();
  recording = true;
}

std::vector<RecordedCall> StopRecording() {
  recording = false;
  return std::move(recorded);
}

}  // namespace zirori::bench
