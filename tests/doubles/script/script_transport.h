// Control interface of the `script` transport module: tests queue the answers
// that MonitorIoControl gives and read back every call it received. Reach
// these through the module already loaded in the process.
#pragma once

#include <stdint.h>

#include "ZiRori.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SCRIPT_PORT_UNITS 40
#define SCRIPT_SENT_BYTES 256
#define SCRIPT_REPORT_WRITTEN UINT32_C(0xFFFFFFFF)

typedef struct ScriptCall {
  const ZiRoriPortChar *port_address;
  ZiRoriPortChar port[SCRIPT_PORT_UNITS];  // as passed, up to its terminator
  uint32_t code;
  const void *sent_address;
  uint32_t sent_length;
  unsigned char sent[SCRIPT_SENT_BYTES];  // the first bytes sent
  int32_t reply_buffer_given;
  uint32_t capacity;
  uint32_t count_at_call;  // the reply count as the caller had set it
} ScriptCall;

// Forgets all queued answers and recorded calls.
void ScriptReset(void);
// Queues one answer: the result to return, the reply bytes to store (no more
// than the capacity given), and the count to report, or
// SCRIPT_REPORT_WRITTEN for the number of bytes stored. Without a queued
// answer a call returns `fallback` and stores nothing.
void ScriptQueue(int32_t result, const void *reply, uint32_t reply_length, uint32_t reported_count);
void ScriptSetFallback(int32_t fallback);
// Strict (the default, and again after ScriptReset): a call the transport
// contract refuses (ZiRoriTransport.h) is recorded and fails, as a real
// module fails it, whatever is queued; a query's count becomes 0. Off: every
// call is answered from the queue, for a host that forwards calls unchecked.
void ScriptSetStrict(int32_t on);
uint32_t ScriptCallCount(void);
// Copies call `index` (from 0); returns 0 when there is none.
int32_t ScriptGetCall(uint32_t index, ScriptCall *call);

typedef void (*ScriptResetFn)(void);
typedef void (*ScriptQueueFn)(int32_t, const void *, uint32_t, uint32_t);
typedef void (*ScriptSetFallbackFn)(int32_t);
typedef void (*ScriptSetStrictFn)(int32_t);
typedef uint32_t (*ScriptCallCountFn)(void);
typedef int32_t (*ScriptGetCallFn)(uint32_t, ScriptCall *);

#ifdef __cplusplus
}
#endif
