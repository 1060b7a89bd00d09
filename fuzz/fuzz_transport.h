// The fuzz transport: a MonitorIoControl bound straight into the linked-in
// library. It answers every call from the fuzzer's input and records what
// the library passed, reading every byte it is handed so that the
// sanitizers see any pointer or length that runs outside a buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZiRori.h"
#include "fuzz_input.h"

namespace zirori::fuzz {

struct TransportCall {
  std::u16string port;  // as passed, up to its terminator
  uint32_t code;
  const void* in;
  uint32_t in_length;
  std::string in_head;  // the first bytes sent
  void* out;
  uint32_t capacity;
  bool count_given;
  uint32_t count_at_call;
  int32_t result;
  uint32_t reported;  // the count the transport left behind
  std::string reply;  // the bytes it stored into `out`
};

constexpr std::size_t kRecordedHead = 64;

// Binds the transport to the library, as its load would (the library state
// starts afresh), and makes it answer from `input`; forgets earlier calls.
void BindFuzzTransport(Input* input);
const std::vector<TransportCall>& TransportCalls();
void ForgetTransportCalls();

}  // namespace zirori::fuzz
