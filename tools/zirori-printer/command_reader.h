// Reads the command stream as the printer does: ESC, the 23-character name,
// the length field, then the payload it announces. Bytes that do not start a
// valid header are skipped up to the next ESC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zirori::printer {

struct Step {
  enum class Kind { kQuery, kWrite, kSkipped };
  Kind kind = Kind::kSkipped;
  std::string name;
  std::string bytes;  // kQuery: the whole block; kWrite: the next piece; kSkipped: what was dropped
  bool last = true;   // kWrite: the piece ends the command
};

class CommandReader {
 public:
  // Queries with longer payloads than this are skipped as noise.
  static constexpr std::size_t kMaxQueryPayload = 4096;
  // Write payloads are handed on in pieces of at most this size.
  static constexpr std::size_t kWritePiece = 1 << 16;

  std::vector<Step> Feed(const char* bytes, std::size_t size);
  // Whether a command has begun and not yet ended.
  bool InCommand() const { return !header_.empty() || remaining_ > 0; }

 private:
  std::string header_;     // the header being collected, from its ESC on
  std::string query_;      // a query block being collected
  std::string name_;
  bool is_query_ = false;
  uint64_t remaining_ = 0; // payload bytes still to come
  bool in_payload_ = false;
};

}  // namespace zirori::printer
