/*
 * Loads the script transport and the library into the test process and gives tests the function
 * tables of both. Library::Get builds the one instance on first use; its constructor fills the
 * transport's table before Load brings in the library, and a failure on the way aborts the
 * process, since no test could run. LibraryTest::SetUp resets the script and registers a port
 * before each test, so tests need only queue replies and read back the calls.
 */
#include "harness.h"

#include <cstdio>

namespace zirori::test {

PortName Port(const std::string& ascii) { return PortName(ascii.begin(), ascii.end()); }

void Transport::QueueReply(const ByteString& payload, int32_t result) const {
  char length[9];
  std::snprintf(length, sizeof length, "%08u", static_cast<unsigned>(payload.size()));
  // The buffer has a ninth byte for the terminator, which is left out of the frame: the payload
  // "OK" is queued as "00000002OK".
  QueueRaw(std::string(length, 8) + payload, result);
}

void Transport::QueueRaw(const ByteString& bytes, int32_t result) const {
  Queue(result, bytes.data(), static_cast<uint32_t>(bytes.size()), SCRIPT_REPORT_WRITTEN);
}

std::vector<ScriptCall> Transport::Calls() const {
  std::vector<ScriptCall> calls(CallCount());
  for (uint32_t i = 0; i < calls.size(); ++i) GetCall(i, &calls[i]);
  return calls;
}

ByteString Sent(const ScriptCall& call) {
  // sent_length can be larger than the bytes a call record holds, so the copy stops at the end of
  // the record's array.
  const uint32_t n = call.sent_length < SCRIPT_SENT_BYTES ? call.sent_length : SCRIPT_SENT_BYTES;
  return ByteString(reinterpret_cast<const char*>(call.sent), n);
}

Library& Library::Get() {
  static Library library;
  return library;
}

// Fn is deduced from the table's field, so the cast takes that field's type; nothing checks it
// against the function that the name finds.
template <typename Fn>
static void Resolve(host::ModuleHandle module, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(host::FindSymbol(module, name));
  if (*fn == nullptr) {
    std::fprintf(stderr, "script transport lacks %s\n", name);
    std::abort();
  }
}

Library::Library() {
  const std::string transport_path = host::TransportPath("script");
  transport_module_ = host::LoadModule(transport_path);
  if (transport_module_ == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", transport_path.c_str(), host::LastLoadError().c_str());
    std::abort();
  }
  Resolve(transport_module_, "ScriptReset", &transport_.Reset);
  Resolve(transport_module_, "ScriptQueue", &transport_.Queue);
  Resolve(transport_module_, "ScriptSetFallback", &transport_.SetFallback);
  Resolve(transport_module_, "ScriptCallCount", &transport_.CallCount);
  Resolve(transport_module_, "ScriptGetCall", &transport_.GetCall);
  Load();
}

void Library::Load() {
  const std::string path = host::LibraryPath();
  library_ = host::LoadModule(path);
  std::string missing;
  // ResolveApi runs only when the module loaded, so `missing` stays empty after a failed load.
  if (library_ == nullptr || !host::ResolveApi(library_, &api_, &missing)) {
    std::fprintf(stderr, "cannot use %s: %s%s\n", path.c_str(), host::LastLoadError().c_str(), missing.c_str());
    std::abort();
  }
}

bool Library::Unload() {
  const std::string path = host::LibraryPath();
  host::UnloadModule(library_);
  library_ = nullptr;
  // The old pointers lead into the unloaded module. Clearing them means that Load() must run
  // before api() is used again.
  api_ = host::Api{};
  return !host::IsModuleLoaded(path);
}

void LibraryTest::SetUp() {
  // The reset comes before the registration, so nothing left by the test before can answer it.
  transport().Reset();
  port_ = api().PortInitialize(Port("USB001").c_str());
  ASSERT_GE(port_, 1);
}

}  // namespace zirori::test
