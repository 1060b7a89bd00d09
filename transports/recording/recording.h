// The recording format: JSON Lines, one line per MonitorIoControl call, as
// the `record` transport appends them and the `replay` transport, the tool
// and the tests read them.
//
// A line is one JSON object:
//   time      "2026-12-24T07:10:00.123Z" (UTC)
//   port      the port name as UTF-8
//   code      "0x0022003C" (query) or "0x00220038" (write): 0x and 8 hex digits
//   sent      the bytes sent, as hex
//     or, for a piece of more than 64 KiB recorded by its summary:
//   sent_size, sent_crc32 ("8 hex digits"), sent_head (hex of its first 64 bytes)
//   capacity  the reply capacity passed
//   reply     the reply bytes stored, as hex (the first min(count, capacity))
//   count     the reply count after the call, or null when no count was passed
//   result    the transport's result
//   error     optional: why the call failed, as the transport said
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ZiRori.h"
#include "crc32.h"
#include "hex.h"
#include "zirori/protocol.h"

namespace zirori::recording {

// Pieces sent that are larger than this are recorded by their summary,
// unless every byte is asked for.
constexpr std::size_t kLargePiece = 64 * 1024;
// How many of a large piece's first bytes its summary keeps.
constexpr std::size_t kHeadBytes = 64;

// The bytes of one call: all of them, or the summary of a large piece.
struct Sent {
  bool full = true;
  std::string bytes;  // every byte when full, else the first kHeadBytes
  uint64_t size = 0;  // the number of bytes sent
  uint32_t crc = 0;   // CRC-32 of all of them
};

struct Call {
  std::size_t line = 0;  // where the reader found it, from 1
  std::string time;
  std::string port;
  uint32_t code = 0;
  Sent sent;
  uint32_t capacity = 0;
  std::string reply;
  bool has_count = false;
  uint32_t count = 0;
  int32_t result = 0;
  std::string error;
};

// The CRC-32 and the hex digits of the fields are common's.
using wire::Crc32;
using wire::Crc32Text;
using wire::FromHex;
using wire::Hex;
using wire::HexDigit;

// `bytes` as sent: every byte, or the summary of a piece above kLargePiece
// unless `every_byte`.
Sent Summarize(const unsigned char* bytes, std::size_t size, bool every_byte);
// The current time as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string UtcNow();

// A call as the record transport keeps it, but for its time: `sent` whole,
// or by its summary above kLargePiece unless `every_byte`; the reply is the
// first min(count, capacity) bytes of `out`, when there are a buffer and a
// count; `error` is kept as given.
Call RecordedCall(const std::string& port, uint32_t code, const unsigned char* sent, std::size_t sent_size,
                  bool every_byte, const void* out, uint32_t out_cap, const uint32_t* out_len, int32_t result,
                  const std::string& error);

// One line, ending in "\n".
std::string FormatCall(const Call& call);
// One line without its line end. False and the reason in `error`.
bool ParseCall(std::string_view line, Call* call, std::string* error);
// A whole recording. False and "line N: reason" in `error` for the first
// line that is not a well-formed call. A last line without its line end is
// read when it is a whole call (a file edited by hand), else refused as cut.
// Empty lines are refused: the writer never makes them.
bool ParseRecording(std::string_view text, std::vector<Call>* calls, std::string* error);

// What the reader of a recording file accepts. A call's line holds its bytes
// twice over as hex, so a line of kMaxLineBytes holds a piece of some 127 MiB
// sent in full (ZIRORI_RECORD_DATA=full), a firmware image of 64 MiB with
// room to spare; the file's size is bounded so that reading a device, a
// growing file or a mistaken path cannot take the machine's memory.
struct ReadLimits {
  uint64_t file_bytes = uint64_t{1} << 30;         // 1 GiB
  std::size_t line_bytes = std::size_t{256} << 20;  // 256 MiB, its line end included
  std::size_t read_bytes = 64 * 1024;               // asked of the file at a time; lines span reads
};
enum class ReadResult {
  kRead,
  kUnreadable,  // missing, not a regular file, larger than the limit, or a read failed
  kMalformed,   // "line N: reason", as ParseRecording says, or a line over the limit
};
// Reads the recording at `path` line by line, so that no more than one line
// and the calls read so far are held. Refuses anything but a regular file.
ReadResult ReadRecordingFile(const std::string& path, std::vector<Call>* calls, std::string* error,
                             const ReadLimits& limits = {});

// Whether the bytes sent in a call match what `expected` recorded. Returns
// "" when they do, else what differs: the first differing byte with both
// sides around it, the size, or the CRC-32 of a summarised piece.
std::string CompareSent(const Sent& expected, const unsigned char* bytes, std::size_t size);
// A key for looking calls up by their bytes: the bytes themselves, or for a
// piece above kLargePiece its size, CRC-32 and first bytes, so that a
// summarised recording and a full one give the same key.
std::string SentKey(const Sent& sent);
// Bytes around `at` as text: printable ASCII as it is, others as \xHH.
std::string Excerpt(std::string_view bytes, std::size_t at);
std::string CodeText(uint32_t code);

// The command a call carries: the name of its command block (ESC, a name
// beginning with P filled with spaces to 23 characters, and a length field
// of 8 digits or spaces when the piece goes on), or "" for a piece that
// continues a write.
std::string CommandName(const Sent& sent);

struct CommandCount {
  std::string name;
  std::string kind;  // "query" or "write"
  std::size_t calls = 0;
  std::size_t failed = 0;  // calls whose result was 0
  uint64_t bytes = 0;      // bytes sent, pieces included
};
// Per command, in the order of their first call. A write piece without a
// command block counts with the command last written on its port.
std::vector<CommandCount> CountCommands(const std::vector<Call>& calls);

}  // namespace zirori::recording
