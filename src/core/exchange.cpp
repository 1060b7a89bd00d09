#include "exchange.h"

#include <cstring>

#include "library_state.h"

namespace zirori {

unsigned char CommandBuffer[kBufferSize];
unsigned char RawReply[kBufferSize + 1];
unsigned char ReplyArea[kBufferSize];

namespace {

bool IsRegistered(PortHandle port) { return port >= 1 && port <= PortCount; }

int32_t CallTransport(PortHandle port, uint32_t code, const void* in, uint32_t in_len, void* out,
                      uint32_t out_cap, uint32_t* out_len) {
  if (!IsRegistered(port) || BoundEntryPoint == nullptr) return 0;
  return BoundEntryPoint(PortTable[port - 1], code, in, in_len, out, out_cap, out_len);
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

}  // namespace

int32_t QueryIntoReplyArea(PortHandle port, uint32_t block_length) {
  std::memset(ReplyArea, 0, sizeof ReplyArea);
  return GetCommandEX(port, CommandBuffer, block_length, ReplyArea, sizeof ReplyArea);
}

}  // namespace zirori

using namespace zirori;

extern "C" int32_t ZIRORI_CALL SetCommand(PortHandle port, const void* bytes, uint32_t count) {
  uint32_t scratch = count;
  return CallTransport(port, ZIRORI_WRITE_CONTROL_CODE, bytes, count, nullptr, 0, &scratch);
}

extern "C" int32_t ZIRORI_CALL KtGetCommand(PortHandle port, const void* command, uint32_t command_len,
                                            void* reply, uint32_t capacity, uint32_t* reply_len) {
  *reply_len = 0;
  const int32_t result =
      CallTransport(port, ZIRORI_QUERY_CONTROL_CODE, command, command_len, reply, capacity, reply_len);
  // A transport that claims more than it was given must not move the terminator past the buffer.
  if (*reply_len > capacity) *reply_len = capacity;
  static_cast<unsigned char*>(reply)[*reply_len] = 0;
  return result;
}

extern "C" int32_t ZIRORI_CALL GetCommandEX(PortHandle port, const void* command, uint32_t command_len,
                                            void* payload, uint32_t capacity) {
  uint32_t received = 0;
  if (KtGetCommand(port, command, command_len, RawReply, kBufferSize, &received) == 0) return -1;
  const int32_t length = ReadLengthField(RawReply);
  if (length == 0) return 0;
  const uint32_t arrived = received > kLengthFieldSize ? received - kLengthFieldSize : 0;
  if (length < 0 || static_cast<uint32_t>(length) > kMaxPayload || static_cast<uint32_t>(length) > arrived ||
      static_cast<uint32_t>(length) > capacity) {
    return -1;
  }
  std::memcpy(payload, RawReply + kLengthFieldSize, static_cast<std::size_t>(length));
  return length;
}
