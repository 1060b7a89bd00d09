// Drives the library through its real load path: the `script` transport is
// loaded first, then the library, which binds it. Tests queue the
// transport's answers and read back every call the library made.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "script_transport.h"
#include "zirori_api.h"

namespace zirori::test {

using PortName = std::basic_string<ZiRoriPortChar>;
using ByteString = std::string;

PortName Port(const std::string& ascii);

struct Transport {
  ScriptResetFn Reset;
  ScriptQueueFn Queue;
  ScriptSetFallbackFn SetFallback;
  ScriptCallCountFn CallCount;
  ScriptGetCallFn GetCall;

  // Queues a framed reply: the 8-digit length of `payload`, then `payload`.
  void QueueReply(const ByteString& payload, int32_t result = 1) const;
  // Queues raw reply bytes as they are, with the count reported as stored.
  void QueueRaw(const ByteString& bytes, int32_t result = 1) const;
  void QueueFailure() const { Queue(0, nullptr, 0, 0); }
  std::vector<ScriptCall> Calls() const;
};

// The bytes sent by one recorded call.
ByteString Sent(const ScriptCall& call);

// Loaded once per process; Unload() and Load() take the library out of the
// process and bring it back, with a fresh state.
class Library {
 public:
  static Library& Get();
  const host::Api& api() const { return api_; }
  const Transport& transport() const { return transport_; }
  host::ModuleHandle module() const { return library_; }
  // Unloads the library; returns whether it left the process.
  bool Unload();
  void Load();

 private:
  Library();
  host::ModuleHandle transport_module_ = nullptr;
  host::ModuleHandle library_ = nullptr;
  host::Api api_;
  Transport transport_{};
};

// Base fixture: a fresh transport script and one registered port.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  const host::Api& api() const { return Library::Get().api(); }
  const Transport& transport() const { return Library::Get().transport(); }
  PortHandle port_ = 0;
};

}  // namespace zirori::test
