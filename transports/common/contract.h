// One MonitorIoControl call and the contract's check of it (ZiRoriTransport.h),
// with the one set of messages: for the common entry point of our modules,
// and for the test double that refuses what they refuse.
#pragma once

#include <cstdint>

#include "ZiRoriTransport.h"

namespace zirori::transport {

// One call of MonitorIoControl, as the host made it.
struct IoCall {
  const ZiRoriPortChar* port;
  uint32_t code;
  const void* in;
  uint32_t in_len;
  void* out;
  uint32_t out_cap;
  uint32_t* out_len;
  bool IsQuery() const { return code == ZIRORI_QUERY_CONTROL_CODE; }
};

// Why the contract refuses the call before anything is sent, or "".
const char* Refusal(const IoCall& call);

}  // namespace zirori::transport
