/*
 * Plays the transport's part from a queue: MonitorIoControl records a call in calls, then takes
 * the front of answers for its result, reply bytes and count. With strict on, a call that the
 * contract refuses fails before the queue is touched, so the queued answer stays for the next
 * call. The state is global to the module, so ScriptReset is what separates one test from the
 * next.
 */
#include "script_transport.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "contract.h"

namespace {

struct Answer {
  int32_t result;
  std::vector<unsigned char> reply;
  uint32_t reported;
};

std::deque<Answer> answers;
std::vector<ScriptCall> calls;
int32_t fallback_result = 1;
bool strict = true;

}  // namespace

extern "C" {

void ScriptReset(void) {
  answers.clear();
  calls.clear();
  fallback_result = 1;
  strict = true;
}

void ScriptQueue(int32_t result, const void* reply, uint32_t reply_length, uint32_t reported_count) {
  const auto* bytes = static_cast<const unsigned char*>(reply);
  answers.push_back({result, std::vector<unsigned char>(bytes, bytes + reply_length), reported_count});
}

void ScriptSetFallback(int32_t fallback) { fallback_result = fallback; }

void ScriptSetStrict(int32_t on) { strict = on != 0; }

uint32_t ScriptCallCount(void) { return static_cast<uint32_t>(calls.size()); }

int32_t ScriptGetCall(uint32_t index, ScriptCall* call) {
  if (index >= calls.size()) return 0;
  *call = calls[index];
  return 1;
}

int32_t ZIRORI_CALL MonitorIoControl(const ZiRoriPortChar* port, uint32_t code, const void* in, uint32_t in_len,
                                     void* out, uint32_t out_cap, uint32_t* out_len) {
  ScriptCall call{};
  call.port_address = port;
  // Stops after 39 units, so the zeroed last element remains as the terminator.
  for (int i = 0; port != nullptr && i < SCRIPT_PORT_UNITS - 1 && port[i] != 0; ++i) call.port[i] = port[i];
  call.code = code;
  call.sent_address = in;
  call.sent_length = in_len;
  if (in != nullptr) std::memcpy(call.sent, in, std::min<uint32_t>(in_len, SCRIPT_SENT_BYTES));
  call.reply_buffer_given = out != nullptr;
  call.capacity = out_cap;
  call.count_at_call = out_len != nullptr ? *out_len : 0;
  // Recorded before the refusal check, so a refused call counts too.
  calls.push_back(call);

  if (strict && *zirori::transport::Refusal({port, code, in, in_len, out, out_cap, out_len}) != '\0') {
    if (code == ZIRORI_QUERY_CONTROL_CODE && out_len != nullptr) *out_len = 0;
    return 0;
  }
  if (answers.empty()) return fallback_result;
  const Answer answer = answers.front();
  answers.pop_front();
  // An 8-byte reply into a capacity of 4 stores 4; the count is then 4 for SCRIPT_REPORT_WRITTEN,
  // or whatever was queued, even 1000.
  const uint32_t stored = std::min<uint32_t>(static_cast<uint32_t>(answer.reply.size()), out_cap);
  if (out != nullptr && stored != 0) std::memcpy(out, answer.reply.data(), stored);
  if (out_len != nullptr) *out_len = answer.reported == SCRIPT_REPORT_WRITTEN ? stored : answer.reported;
  return answer.result;
}

}  // extern "C"
