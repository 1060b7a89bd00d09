/*
 * Plays the printer's side of the library for a fuzz run. Answer takes each reply from the shared
 * input and appends a record to the call list, which stays readable through TransportCalls until
 * it is emptied. BindFuzzTransport has to run first, because Answer uses the input pointer without
 * a check, and the input must outlive the calls.
 */
#include "fuzz_transport.h"

#include <algorithm>
#include <cstring>

#include "core/platform.h"

namespace zirori::fuzz {
namespace {

Input* answers = nullptr;
std::vector<TransportCall> calls;
// Volatile, so the store has to happen and the byte reads behind the sum cannot be optimised away.
volatile unsigned char sink;

// Long enough to see a name that runs past the 19 code units of a slot.
constexpr std::size_t kPortReadLimit = 64;

int32_t ZIRORI_CALL Answer(const ZiRoriPortChar* port, uint32_t code, const void* in, uint32_t in_length, void* out,
                           uint32_t capacity, uint32_t* out_length) {
  TransportCall call{};
  for (std::size_t i = 0; port != nullptr && i < kPortReadLimit && port[i] != 0; ++i) call.port += port[i];
  call.code = code;
  call.in = in;
  call.in_length = in_length;
  const auto* sent = static_cast<const unsigned char*>(in);
  unsigned char sum = 0;
  for (uint32_t i = 0; i < in_length; ++i) sum = static_cast<unsigned char>(sum + sent[i]);
  sink = sum;
  call.in_head.assign(reinterpret_cast<const char*>(sent), std::min<std::size_t>(in_length, kRecordedHead));
  call.out = out;
  call.capacity = capacity;
  call.count_given = out_length != nullptr;
  call.count_at_call = out_length != nullptr ? *out_length : 0;
  call.result = answers->I32();
  // A null buffer marks a write, which takes only the result from the input.
  if (out != nullptr) {
    const uint32_t reported = answers->U32();
    call.reply = answers->Bytes(answers->U16());
    // Input "abcdefgh" with capacity 4 stores "abcd", yet all eight bytes are consumed.
    if (call.reply.size() > capacity) call.reply.resize(capacity);
    std::memcpy(out, call.reply.data(), call.reply.size());
    call.reported = reported == kReportStored ? static_cast<uint32_t>(call.reply.size()) : reported;
    if (out_length != nullptr) *out_length = call.reported;
  }
  calls.push_back(call);
  return call.result;
}

}  // namespace

void BindFuzzTransport(Input* input) {
  answers = input;
  calls.clear();
  BindTransport(Answer);
}

const std::vector<TransportCall>& TransportCalls() { return calls; }
void ForgetTransportCalls() { calls.clear(); }

}  // namespace zirori::fuzz
