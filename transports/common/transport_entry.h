// The entry point of every transport module of ours, defined once, in
// transport_entry.cpp: it hands the call to the module's Exchange and turns
// whatever that throws into a failed call whose reason the module keeps, so
// that nothing is thrown across the C interface.
#pragma once

#include <string>

#include "failure.h"
#include "transport_exports.h"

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

// Each module defines these two.
// Carries out the call; its result is MonitorIoControl's. When it throws, the
// call fails: the reason is a Failure's message as it stands, another
// exception's text after "internal error: ", and a failed query's count is 0.
int32_t Exchange(const IoCall& call);
// Where the module keeps the reason of its last failed call. Cleared before
// every Exchange; the reason of a throw is stored there.
std::string& LastError();

}  // namespace zirori::transport
