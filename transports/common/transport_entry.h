// The entry point and the three diagnostics of every transport module of
// ours, defined once in transport_entry.cpp. It checks each call against the
// contract (ZiRoriTransport.h) with one set of messages, hands a call that
// keeps it to the module's Serve, turns whatever that throws into a failed
// call (a Failure's message is the last error), and keeps the last error,
// the notice and the location.
#pragma once

#include <string>

#include "contract.h"
#include "failure.h"
#include "port_name.h"
#include "transport_exports.h"

namespace zirori::transport {

// What each module defines, once, as `kModule`.
struct Module {
  // Carries out a call. Returns the call's result (1 for a success of its
  // own); throws Failure (or anything else) to fail it. A query's count is 0
  // when Serve begins; Serve sets it when it stores a reply.
  int32_t (*serve)(const IoCall& call);
  // false: a module that forwards every call, unchecked and unchanged, to a
  // far end that keeps the contract itself (record).
  bool checks_calls = true;
  // The far end's last error and notice, or null when there is none (a
  // forwarder's). Its last error stands for the module's own unless the
  // module failed the call itself.
  const char* (*far_error)() = nullptr;
  const char* (*far_notice)() = nullptr;
  // Asked by MonitorLocation, before any call too; null: the last location
  // SetLocation gave.
  std::string (*location)() = nullptr;
};
extern const Module kModule;

// Adds a line to the notice; one the host has read is dropped first.
void Notice(const std::string& text);
// Why the reply a successful query stored cannot be trusted: the last error
// of that success.
void BadReply(const std::string& why);
// Where the last call went.
void SetLocation(const std::string& where);

}  // namespace zirori::transport
