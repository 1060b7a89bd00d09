// The simulated printer's engine: one exchange, or one control operation,
// on a state file shared by processes. The transport module and the line
// printer program both serve their printer through it. Nothing here throws:
// every failure comes back as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "settings.h"

namespace zirori::sim {

// The environment variable that names the state file.
constexpr const char* kStateVariable = "ZIRORI_SIM_STATE";
// The environment variable that bounds the wait for the state file's lock
// (its bounds and default: settings.h).
constexpr const char* kLockTimeoutVariable = settings::kSimLockTimeoutMs.name;

struct EngineResult {
  bool ok = false;            // false: the exchange fails with `error`
  std::string reply;          // a query's reply payload (without the length field)
  std::string error, notice;  // notice: e.g. the exchange count could not be saved
  uint32_t wait_ms = 0;       // the delay the port's faults ask for (the caller sleeps)
  bool malformed = false;     // faults.malformed: the frame must announce 16 more bytes than it carries
};

// The state file the environment names (ZIRORI_SIM_STATE), else
// sim-printer.json in the user's state folder; "" when there is none, which
// every exchange refuses.
std::string CurrentStatePath();
// Why there is none: which settings would name it.
std::string NoStateFile();

// Whether `name` (without its filling spaces) is a write command of the printer (else a query).
bool IsWriteCommand(const std::string& name);

// One exchange on the state file: `port_key` is the UTF-8 port name, `is_query` picks query
// or write, `in` the bytes as sent (a write may come in pieces; a whole command in one piece is fine).
// The caller sleeps `wait_ms` before it reports the outcome, failed or not.
EngineResult ExchangeOnStateFile(const std::string& state_path, const std::string& port_key, bool is_query,
                                 const unsigned char* in, std::size_t in_len);

// Control of the simulated printer outside its exchanges (counts no exchange):
//   "show"               the port's complete state as JSON text
//   "reset"              the port back to the default printer; the new state as JSON text
//   "set" "KEY=VALUE"    one field, by its dotted path in the state file, checked by the rules
//                        of a loaded file; the new state as JSON text
// ok false: `text` says why in one line.
struct ControlResult {
  bool ok = false;
  std::string text;
  std::string notice;  // a reset that replaced a broken state file says so here
};
ControlResult Control(const std::string& state_path, const std::string& command, const std::string& port_key,
                      const std::string& argument);

}  // namespace zirori::sim
