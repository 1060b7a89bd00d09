// The simulated printer: the state of one port as JSON, the answers to the
// library's queries and the effects of its write commands. No files, no
// platform: sim_engine.cpp brings the state in and out.
#pragma once

#include <cstdint>
#include <string>

#include "crc32.h"
#include "zirori/protocol.h"
#include "sim_state.h"

namespace zirori::sim {

// Result of one command: whether it succeeded, and what went wrong if not.
struct Outcome {
  bool ok = true;
  std::string error;
};

// Answers a query block. `name` is the command name without its filling
// spaces, `payload` the bytes behind the length field. On success `reply`
// receives the reply payload (at most kMaxPayload bytes).
using zirori::kMaxPayload;
Outcome Answer(const Json& port, const std::string& name, const std::string& payload, std::string* reply);

// The names of the queries the printer answers, `count` of them.
const char* const* QueryNames(std::size_t* count);

// A write command, found by name once its 32-byte header has arrived.
struct WriteCommand;
const WriteCommand* FindWrite(const std::string& name);
// The payload size the command demands, or -1 when any size is accepted.
int64_t FixedPayload(const WriteCommand& command);

// What arrived behind a write header: its size, its CRC-32 and its first
// bytes (up to kKeptPayload of them).
constexpr std::size_t kKeptPayload = 4096;
struct Payload {
  uint64_t size = 0;
  uint32_t crc = 0;
  std::string head;
};
Outcome Apply(Json& port, const WriteCommand& command, const Payload& payload);


}  // namespace zirori::sim
