// Reads one command stream as the printer does: ESC, the 23-character name,
// the length field, then the payload it announces. A TCP connection is a
// stream of its own (one reader per connection, ended with End()); the
// pseudo-terminal is one stream for as long as the printer runs. The steps
// are the same however the stream is cut into reads, once the pieces of one
// write are taken together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zirori::printer {

// Why a command that had begun never arrived whole.
enum class DropReason {
  kConnectionEnded,  // its connection ended first
  kNewHead,          // an ESC came inside its head: a new command began
};

struct Step {
  enum class Kind { kQuery, kWrite, kSkipped, kDropped };
  Kind kind = Kind::kSkipped;
  std::string name;   // kDropped: the part of the name that came
  std::string bytes;  // kQuery: the whole block; kWrite: the next piece (the head first)
  bool last = true;   // kWrite: the piece ends the command
  // kQuery and the last kWrite piece: the payload's length; kDropped: the
  // payload bytes that came; kSkipped: the bytes that began no command.
  uint64_t length = 0;
  int64_t announced = -1;  // kDropped: the payload length announced; -1 when the head was cut
  uint32_t crc = 0;        // kQuery and the last kWrite piece: the payload's CRC-32
  DropReason reason = DropReason::kConnectionEnded;  // kDropped
};

class CommandReader {
 public:
  // Queries with longer payloads than this are skipped as noise.
  static constexpr std::size_t kMaxQueryPayload = 4096;
  // Write payloads are handed on in pieces of at most this size, so an
  // upload is never held whole.
  static constexpr std::size_t kWritePiece = 1 << 16;

  // `is_write` tells a write command from a query by its name.
  explicit CommandReader(bool (*is_write)(const std::string& name)) : is_write_(is_write) {}

  std::vector<Step> Feed(const char* bytes, std::size_t size);
  // The end of the stream: a command begun and not whole is dropped, and a
  // run of skipped bytes is reported. The reader is then as new.
  std::vector<Step> End();

  // Whether a command has begun and not yet ended.
  bool InCommand() const { return !head_.empty() || in_payload_; }
  // Whether a write's head has been handed on and its payload is still owed.
  bool WriteUnderway() const { return in_payload_ && !is_query_; }

 private:
  void FlushSkipped(std::vector<Step>* steps);
  void Drop(DropReason reason, std::vector<Step>* steps);
  void StartCommand(std::vector<Step>* steps);
  void Complete(std::vector<Step>* steps);

  bool (*is_write_)(const std::string& name);
  std::string head_;         // the head being collected, from its ESC on
  uint64_t skipped_ = 0;     // bytes of the current run that begin no command
  std::string name_;
  bool is_query_ = false;
  bool in_payload_ = false;
  std::string query_;        // a query block being collected
  uint64_t announced_ = 0;   // the payload length of the current command
  uint64_t got_ = 0;         // its payload bytes so far
  uint32_t crc_ = 0;         // their CRC-32
};

}  // namespace zirori::printer
