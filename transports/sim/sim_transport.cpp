// The entry point of the simulated printer: checks the call, turns the port
// name into its key, lets the engine carry out the exchange, waits as the
// port's faults ask, and frames the reply.
#include "sim_transport.h"

#include <cstring>
#include <string_view>

#include "sim_engine.h"
#include "sim_platform.h"
#include "transport_entry.h"
#include "wire.h"

namespace {

namespace sim = zirori::sim;
namespace wire = zirori::wire;

// The names this module's header gives are the engine's.
static_assert(std::string_view(ZIRORI_SIM_STATE_VARIABLE) == sim::kStateVariable);
static_assert(std::string_view(ZIRORI_SIM_LOCK_TIMEOUT_VARIABLE) == sim::kLockTimeoutVariable);

// The library passes registered names of at most 19 code units and a terminator.
constexpr std::size_t kPortUnits = 20;
// A malformed frame announces this many bytes more than it carries.
constexpr std::size_t kMalformedExtra = 16;

std::string last_error;
std::string last_notice;
// A notice stays until a host has read it: one library call may make
// several exchanges, and the notice of the first must not be lost.
bool notice_read = true;
std::string state_path;

// UTF-16 to UTF-8, for the port's key in the state file. False when the
// name has no terminator within kPortUnits code units.
bool PortKey(const ZiRoriPortChar* port, std::string* key) {
  key->clear();
  for (std::size_t i = 0;; ++i) {
    if (i == kPortUnits) return false;
    uint32_t unit = static_cast<uint16_t>(port[i]);
    if (unit == 0) break;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < kPortUnits) {
      const uint32_t low = static_cast<uint16_t>(port[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;  // a lone surrogate
    if (unit < 0x80) {
      *key += static_cast<char>(unit);
    } else if (unit < 0x800) {
      *key += static_cast<char>(0xC0 | (unit >> 6));
      *key += static_cast<char>(0x80 | (unit & 0x3F));
    } else if (unit < 0x10000) {
      *key += static_cast<char>(0xE0 | (unit >> 12));
      *key += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      *key += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      *key += static_cast<char>(0xF0 | (unit >> 18));
      *key += static_cast<char>(0x80 | ((unit >> 12) & 0x3F));
      *key += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      *key += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return true;
}

// The reason a call cannot be carried out at all, or an empty string.
const char* CallError(const ZiRoriPortChar* port, uint32_t code, const void* in, uint32_t in_len, void* out,
                      uint32_t* out_len) {
  if (code != ZIRORI_QUERY_CONTROL_CODE && code != ZIRORI_WRITE_CONTROL_CODE) return "unknown control code";
  if (in == nullptr && in_len > 0) return "no bytes to send";
  if (code == ZIRORI_QUERY_CONTROL_CODE && (out == nullptr || out_len == nullptr)) {
    return "a query needs a reply buffer and a count";
  }
  if (port == nullptr) return "no port name";
  return "";
}

}  // namespace

std::string& zirori::transport::LastError() { return last_error; }

int32_t zirori::transport::Exchange(const IoCall& call) {
  if (notice_read) last_notice.clear();
  last_error = CallError(call.port, call.code, call.in, call.in_len, call.out, call.out_len);
  if (!last_error.empty()) return 0;
  const bool is_query = call.IsQuery();
  if (is_query) *call.out_len = 0;
  std::string key;
  if (!PortKey(call.port, &key)) {
    last_error = "the port name has no terminator within 20 code units";
    return 0;
  }
  state_path = sim::CurrentStatePath();
  const sim::EngineResult result =
      sim::Exchange(state_path, key, is_query, static_cast<const unsigned char*>(call.in), call.in_len);
  if (result.wait_ms > 0) sim::platform::SleepMilliseconds(result.wait_ms);
  if (!result.notice.empty()) {
    last_notice = result.notice;
    notice_read = false;
  }
  if (!result.ok) {
    last_error = result.error;
    return 0;
  }
  if (!is_query) return 1;

  const std::string frame = result.malformed
                                ? wire::LengthField(result.reply.size() + kMalformedExtra) + result.reply
                                : wire::ReplyFrame(result.reply);
  if (frame.size() > call.out_cap) {
    last_error = "the reply of " + std::to_string(frame.size()) + " bytes does not fit the capacity of " +
                 std::to_string(call.out_cap);
    return 0;
  }
  std::memcpy(call.out, frame.data(), frame.size());
  *call.out_len = static_cast<uint32_t>(frame.size());
  if (result.malformed) last_error = "the reply frame was malformed on purpose (faults.malformed)";
  return 1;
}

extern "C" {

const char* ZIRORI_CALL MonitorLastError(void) { return last_error.c_str(); }

const char* ZIRORI_CALL MonitorLastNotice(void) {
  notice_read = true;
  return last_notice.c_str();
}

const char* ZIRORI_CALL SimControl(const char* command, const char* port, const char* argument, int32_t* ok) {
  static std::string text;
  int32_t done = 0;
  try {
    if (command == nullptr || port == nullptr) {
      text = "SimControl needs a command and a port";
    } else {
      state_path = sim::CurrentStatePath();
      const sim::ControlResult result =
          sim::Control(state_path, command, port, argument != nullptr ? argument : "");
      text = result.text;
      done = result.ok ? 1 : 0;
      if (notice_read) last_notice.clear();
      if (!result.notice.empty()) {
        last_notice = result.notice;
        notice_read = false;
      }
    }
  } catch (...) {
    text = "the simulated printer ran out of memory";
  }
  if (ok != nullptr) *ok = done;
  return text.c_str();
}

const char* ZIRORI_CALL MonitorLocation(void) {
  try {
    state_path = sim::CurrentStatePath();
    return state_path.c_str();
  } catch (...) {
    return "";
  }
}

}  // extern "C"
