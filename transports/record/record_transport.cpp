// The record transport: forwards every MonitorIoControl call unchanged to the
// real transport named by ZIRORI_RECORD_TRANSPORT, and appends one line per
// call to the recording named by ZIRORI_RECORD_FILE. What the host sees is
// the real transport's result, reply and count; a recording that cannot be
// written is only a notice.
#include <exception>
#include <string>

#include "record_transport.h"
#include "recording.h"
#include "platform/append_file.h"
#include "platform/environment.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "transport_entry.h"

namespace {

using namespace zirori::recording;
namespace platform = zirori::platform;
using zirori::transport::IoCall;

constexpr const char* kTransportVariable = ZIRORI_RECORD_TRANSPORT_VARIABLE;
constexpr const char* kFileVariable = ZIRORI_RECORD_FILE_VARIABLE;
constexpr const char* kDataVariable = ZIRORI_RECORD_DATA_VARIABLE;

// The real transport, bound at the first call (not while the loader runs
// this module's start-up) and kept for the life of the process.
struct RealTransport {
  bool tried = false;
  ZiRoriMonitorIoControl entry = nullptr;
  ZiRoriMonitorText last_error = nullptr;
  ZiRoriMonitorText last_notice = nullptr;
  ZiRoriMonitorText location = nullptr;
  std::string failure;  // why it could not be bound
};

RealTransport real;
using zirori::transport::Notice;

std::string probe_text;  // RecordProbe's answer

// What a diagnostic of the real transport says; "" when it has none or gives null.
const char* TextOf(ZiRoriMonitorText entry) {
  const char* text = entry != nullptr ? entry() : nullptr;
  return text != nullptr ? text : "";
}

void Bind() {
  if (real.tried) return;
  real.tried = true;
  const std::string path = platform::EnvironmentValue(kTransportVariable);
  if (path.empty()) {
    real.failure = std::string(kTransportVariable) + " is not set: the record module needs the real transport's full path";
    return;
  }
  // A bare name would send the loader searching, and it finds this module first.
  if (!platform::IsAbsolutePath(path)) {
    real.failure = std::string(kTransportVariable) + " must be a full path, not \"" + path + "\"";
    return;
  }
  std::string error;
  void* module = platform::LoadModuleFile(path, &error);
  if (module == nullptr) {
    real.failure = "cannot load the real transport " + path + " (" + kTransportVariable + "): " + error;
    return;
  }
  auto entry = reinterpret_cast<ZiRoriMonitorIoControl>(platform::FindSymbol(module, "MonitorIoControl"));
  if (entry == nullptr) {
    real.failure = "the real transport " + path + " lacks MonitorIoControl";
    return;
  }
  if (entry == &MonitorIoControl) {
    real.failure = std::string(kTransportVariable) + " names the record module itself (" + path + ")";
    return;
  }
  real.entry = entry;
  real.last_error = reinterpret_cast<ZiRoriMonitorText>(platform::FindSymbol(module, ZIRORI_MONITOR_LAST_ERROR));
  real.last_notice = reinterpret_cast<ZiRoriMonitorText>(platform::FindSymbol(module, ZIRORI_MONITOR_LAST_NOTICE));
  real.location = reinterpret_cast<ZiRoriMonitorText>(platform::FindSymbol(module, ZIRORI_MONITOR_LOCATION));
}

// Bind, with what it throws kept as the reason it failed.
void BindOrSayWhy() {
  try {
    Bind();
  } catch (const std::exception& e) {
    real.failure = std::string("cannot bind the real transport: ") + e.what();
  }
}

// Appends the call to the recording; says in the notice what it could not do.
// The file is named and opened afresh for every call, so that a host may
// switch recordings, and one moved away or deleted is started anew.
void Record(const ZiRoriPortChar* port, uint32_t code, const void* in, uint32_t in_len, const void* out,
            uint32_t out_cap, const uint32_t* out_len, int32_t result, const std::string& error) {
  const std::string file = platform::EnvironmentValue(kFileVariable);
  if (file.empty()) {
    Notice(std::string(kFileVariable) + " is not set: the exchange was not recorded");
    return;
  }
  std::string problem;
  platform::AppendFile recording;
  if (!recording.Open(file, &problem)) {
    Notice("the exchange was not recorded: " + problem);
    return;
  }
  const std::string data = platform::EnvironmentValue(kDataVariable);
  std::string name;
  if (!zirori::transport::PortNameUtf8(port, &name)) {
    Notice(port == nullptr ? "the call passed no port name" : "the port name has no terminator within 20 code units");
  }
  const auto* sent = static_cast<const unsigned char*>(in);
  if (sent == nullptr && in_len > 0) Notice("the call passed no bytes with a count of " + std::to_string(in_len));
  if (!data.empty() && data != "full") Notice(std::string(kDataVariable) + "=" + data + " is not known (only \"full\")");
  Call call = RecordedCall(name, code, sent, sent != nullptr ? in_len : 0, data == "full", out, out_cap, out_len, result,
                           result == 0 ? error : "");
  call.time = UtcNow();
  if (!recording.AppendLine(FormatCall(call), &problem)) Notice("the exchange was not recorded: " + problem);
}

// Forwards the call, unchecked: the real transport keeps the contract, and
// the recording shows what the host did.
int32_t Serve(const IoCall& call) {
  BindOrSayWhy();
  int32_t result = 0;
  std::string error;
  if (real.entry != nullptr) {
    result = real.entry(call.port, call.code, call.in, call.in_len, call.out, call.out_cap, call.out_len);
    if (result == 0) error = TextOf(real.last_error);
  } else {
    error = real.failure;
  }
  try {
    Record(call.port, call.code, call.in, call.in_len, call.out, call.out_cap, call.out_len, result, error);
  } catch (const std::exception& e) {
    Notice(std::string("the exchange was not recorded: ") + e.what());
  }
  if (real.entry == nullptr) throw zirori::transport::Failure{real.failure};
  return result;
}

// What the real transport says; null while none is bound, so that the
// reason it is not stands.
const char* FarError() { return real.entry != nullptr ? TextOf(real.last_error) : nullptr; }
const char* FarNotice() { return TextOf(real.entry != nullptr ? real.last_notice : nullptr); }

// Asked before the first exchange too (a host shows it up front), so it binds.
std::string Location() {
  BindOrSayWhy();
  return TextOf(real.entry != nullptr ? real.location : nullptr);
}

}  // namespace

const zirori::transport::Module zirori::transport::kModule{Serve, false, FarError, FarNotice, Location};

extern "C" {

const char* ZIRORI_CALL RecordProbe(const char* file) {
  try {
    platform::AppendFile probe;
    probe_text.clear();
    if (!probe.Open(file != nullptr ? file : "", &probe_text) && probe_text.empty()) probe_text = "cannot open it";
  } catch (const std::exception& e) {
    probe_text = std::string("cannot open it: ") + e.what();
  }
  return probe_text.c_str();
}

}  // extern "C"
