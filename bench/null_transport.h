// A transport that does no work, bound straight into the linked-in library:
// queries get a fixed reply, writes succeed. It can record the calls the
// library makes, so that a benchmark can replay the same calls directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZiRori.h"

namespace zirori::bench {

struct RecordedCall {
  uint32_t code;
  std::string bytes;  // a copy of the bytes sent, when they are few
  const void* in;     // where they were sent from
  uint32_t in_length;
  uint32_t capacity;
};

// Binds the null transport to the library.
void BindNullTransport();
ZiRoriMonitorIoControl NullTransportEntry();

// The bytes every query stores as its reply: a length field and a payload.
void SetNullReply(const std::string& payload);

// The bytes pointer of the last write exchange.
const void* LastWrittenBytes();

void StartRecording();
std::vector<RecordedCall> StopRecording();

}  // namespace zirori::bench
