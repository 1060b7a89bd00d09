// The three raw exchanges and the two forms the operations use.
#include "core/exchange.h"

#include <cstring>

namespace zirori {
namespace {

bool IsRegistered(PortHandle port) { return port >= 1 && port <= PortCount; }

int32_t CallTransport(PortHandle port, uint32_t code, const void* in, uint32_t in_len, void* out,
                      uint32_t out_cap, uint32_t* out_len) {
  if (!IsRegistered(port) || BoundEntryPoint == nullptr) return 0;
  return BoundEntryPoint(PortTable[port - 1], code, in, in_len, out, out_cap, out_len);
}

// A query exchange into `reply`, with a terminator behind the bytes received.
int32_t RawQuery(PortHandle port, const void* command, uint32_t command_len, unsigned char* reply,
                 uint32_t capacity, uint32_t* reply_len) {
  *reply_len = 0;
  const int32_t result =
      CallTransport(port, ZIRORI_QUERY_CONTROL_CODE, command, command_len, reply, capacity, reply_len);
  // A transport that claims more than it was given must not move the terminator past the buffer.
  if (*reply_len > capacity) *reply_len = capacity;
  reply[*reply_len] = 0;
  return result;
}

bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads the reply's length field: the first 8 bytes, up to a NUL among them,
// as optional white space, an optional sign and decimal digits. No digits
// read as 0.
int32_t ReadLengthField(const unsigned char* field) {
  std::size_t i = 0;
  while (i < kLengthFieldSize && IsSpace(field[i])) ++i;
  bool negative = false;
  if (i < kLengthFieldSize && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  int32_t value = 0;  // at most 8 digits: cannot overflow
  while (i < kLengthFieldSize && field[i] >= '0' && field[i] <= '9') value = value * 10 + (field[i++] - '0');
  return negative ? -value : value;
}

// A framed query into RawReply. Returns the payload length that the length
// field gives, or -1 when the exchange fails or the length is negative, more
// than arrived behind the length field, or more than `capacity`. No check of
// its own is needed against the 4088 bytes a payload may have: at most 4096
// bytes are counted as received, so a longer payload is more than arrived.
int32_t FramedQuery(PortHandle port, const void* command, uint32_t command_len, uint32_t capacity) {
  uint32_t received = 0;
  if (RawQuery(port, command, command_len, RawReply, kBufferSize, &received) == 0) return -1;
  const int32_t length = ReadLengthField(RawReply);
  if (length == 0) return 0;
  const uint32_t arrived = received > kLengthFieldSize ? received - kLengthFieldSize : 0;
  if (length < 0 || static_cast<uint32_t>(length) > arrived || static_cast<uint32_t>(length) > capacity) return -1;
  return length;
}

static_assert(kBufferSize - kLengthFieldSize == kMaxPayload, "a payload that arrived is at most 4088 bytes");

}  // namespace

int32_t WriteExchange(PortHandle port, const void* bytes, uint32_t count) {
  uint32_t scratch = count;
  return CallTransport(port, ZIRORI_WRITE_CONTROL_CODE, bytes, count, nullptr, 0, &scratch);
}

int32_t QueryExchange(PortHandle port, uint32_t block_length) {
  const int32_t length = FramedQuery(port, CommandBuffer, block_length, kMaxPayload);
  if (length >= 0) RawReply[kLengthFieldSize + length] = 0;
  return length;
}

}  // namespace zirori

using namespace zirori;

extern "C" int32_t ZIRORI_CALL SetCommand(PortHandle port, const void* bytes, uint32_t count) {
  return WriteExchange(port, bytes, count);
}

extern "C" int32_t ZIRORI_CALL KtGetCommand(PortHandle port, const void* command, uint32_t command_len,
                                            void* reply, uint32_t capacity, uint32_t* reply_len) {
  return RawQuery(port, command, command_len, static_cast<unsigned char*>(reply), capacity, reply_len);
}

extern "C" int32_t ZIRORI_CALL GetCommandEX(PortHandle port, const void* command, uint32_t command_len,
                                            void* payload, uint32_t capacity) {
  const int32_t length = FramedQuery(port, command, command_len, capacity);
  if (length > 0) std::memcpy(payload, ReplyPayload(), static_cast<std::size_t>(length));
  return length;
}
