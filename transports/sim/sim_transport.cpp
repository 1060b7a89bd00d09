// The simulated printer's module: for a call the common entry has checked,
// it turns the port name into its key, lets the engine carry out the
// exchange, waits as the port's faults ask, and frames the reply.
#include "sim_transport.h"

#include <cstring>
#include <string_view>

#include "sim_engine.h"
#include "platform/clock.h"
#include "transport_entry.h"
#include "wire.h"

namespace {

namespace sim = zirori::sim;
namespace wire = zirori::wire;

// The names this module's header gives are the engine's.
static_assert(std::string_view(ZIRORI_SIM_STATE_VARIABLE) == sim::kStateVariable);
static_assert(std::string_view(ZIRORI_SIM_LOCK_TIMEOUT_VARIABLE) == sim::kLockTimeoutVariable);

// A malformed frame announces this many bytes more than it carries.
constexpr std::size_t kMalformedExtra = 16;

std::string state_path;

int32_t Serve(const zirori::transport::IoCall& call) {
  using zirori::transport::Failure;
  const bool is_query = call.IsQuery();
  std::string key;
  if (!zirori::transport::PortNameUtf8(call.port, &key)) {
    throw Failure{"the port name has no terminator within 20 code units"};
  }
  state_path = sim::CurrentStatePath();
  const sim::EngineResult result =
      sim::ExchangeOnStateFile(state_path, key, is_query, static_cast<const unsigned char*>(call.in), call.in_len);
  if (result.wait_ms > 0) zirori::platform::SleepMilliseconds(result.wait_ms);
  zirori::transport::Notice(result.notice);
  if (!result.ok) throw Failure{result.error};
  if (!is_query) return 1;

  const std::string frame = result.malformed
                                ? wire::LengthField(result.reply.size() + kMalformedExtra) + result.reply
                                : wire::ReplyFrame(result.reply);
  if (frame.size() > call.out_cap) {
    throw Failure{"the reply of " + std::to_string(frame.size()) + " bytes does not fit the capacity of " +
                  std::to_string(call.out_cap)};
  }
  std::memcpy(call.out, frame.data(), frame.size());
  *call.out_len = static_cast<uint32_t>(frame.size());
  if (result.malformed) zirori::transport::BadReply("the reply frame was malformed on purpose (faults.malformed)");
  return 1;
}

std::string Location() {
  state_path = sim::CurrentStatePath();
  return state_path;
}

}  // namespace

const zirori::transport::Module zirori::transport::kModule{Serve, true, nullptr, nullptr, Location};

extern "C" {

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
      zirori::transport::Notice(result.notice);
    }
  } catch (...) {
    text = "the simulated printer ran out of memory";
  }
  if (ok != nullptr) *ok = done;
  return text.c_str();
}

}  // extern "C"
