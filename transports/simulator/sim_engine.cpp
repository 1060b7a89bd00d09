// Every exchange takes the state file's lock, reads the file, answers or
// applies the command on the port's state, counts the exchange and writes
// the file back (write and rename), so that separate processes share one
// printer.
#include "sim_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>

#include "busy_marker.h"
#include "failure.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/state_file.h"
#include "settings.h"
#include "sim_exchange.h"

namespace zirori::sim {

namespace {

// Write commands whose pieces are still arriving, per state file and port.
// Only this process sends the pieces of its own commands, so they are kept here.
std::map<std::string, PendingWrite> pending_writes;

using transport::Failure;

// How a broken state file is mended, told in the refusal of every command but the reset.
constexpr const char* kResetHint = "; zirori sim reset replaces it with the default printer";

// The state in the file at `target` (shown as `path`). A file whose content
// is at fault (not JSON, too large or too deep, not a state) fails with a
// reason that names the reset; for the reset itself (`replaced` not null)
// it gives an empty state and `replaced` says what was wrong. A file that
// cannot be read, or is no regular file, is never replaced.
Json LoadState(const std::string& target, const std::string& path, std::string* replaced = nullptr) {
  std::string content;
  std::string error;
  switch (platform::ReadStateFile(target, kMaxStateBytes + 1, &content, &error)) {
    case platform::ReadResult::kMissing:
      return Json{{"ports", Json::object()}};
    case platform::ReadResult::kError:
      throw Failure{error};
    case platform::ReadResult::kOk:
      break;
  }
  Json state;
  error = ParseState(content, path, &state);
  if (error.empty()) return state;
  if (replaced == nullptr) throw Failure{error + kResetHint};
  *replaced = error;
  return Json{{"ports", Json::object()}};
}

// The port's complete state from `state`, or a failure naming the field.
Json PortOf(const Json& state, const std::string& path, const std::string& key) {
  Json port = state["ports"].contains(key) ? state["ports"][key] : Json::object();
  const std::string error = CompletePort(port, "the state file " + path + ": ports/" + key);
  if (!error.empty()) throw Failure{error + "; zirori sim reset gives the port the default printer"};
  return port;
}

// The state as it is written, refused when it has grown beyond what a state
// file may hold (it could not be read back).
std::string StateText(const Json& state, const std::string& path) {
  std::string text = state.dump(2) + "\n";
  if (text.size() > kMaxStateBytes) {
    throw Failure{"cannot write the state file " + path + ": the new state would be " + std::to_string(text.size()) +
                  " bytes, more than the " + std::to_string(kMaxStateBytes) + " a state file may hold"};
  }
  return text;
}

// The state file used when the environment names none, its folders made
// when missing; "" when the user has no state folder.
std::string DefaultStatePath() {
  const std::string folder = platform::UserStateFolder();
  if (folder.empty()) return "";
  const std::string path = platform::JoinPath(folder, "sim-printer.json");
  platform::MakeParents(path);
  return path;
}

// The state file with its links followed, refused when a link or a folder
// on the way could have been planted by another user.
std::string TargetOf(const std::string& state_path) {
  if (state_path.empty()) throw Failure{NoStateFile()};
  std::string target;
  std::string error;
  if (!platform::ResolveStateFile(state_path, &target, &error)) throw Failure{error};
  return target;
}

// The bound on the lock's wait that the environment sets, else the default.
uint32_t LockTimeoutMs() {
  int64_t value = 0;
  std::string error;
  if (!settings::ReadNumber(settings::kSimLockTimeoutMs, &value, &error)) throw Failure{error};
  return static_cast<uint32_t>(value);
}

// The lock of the state file at `target` (links followed, so that every
// name of one file shares one lock). Waits at most the bound of
// LockTimeoutMs, and says on stderr what it waits for after a second.
// False when no lock file can be had at all (`error` says why).
constexpr auto kSayWaitingAfter = std::chrono::seconds(1);
bool TakeLock(platform::FileLock& lock, const std::string& target, std::string* error) {
  const std::string lock_path = target + ".lock";
  if (!lock.Open(lock_path, error)) return false;
  const uint32_t timeout_ms = LockTimeoutMs();
  const auto start = std::chrono::steady_clock::now();
  bool said = false;
  for (;;) {
    switch (lock.TryLock(error)) {
      case platform::LockAttempt::kHeld:
        return true;
      case platform::LockAttempt::kError:
        throw Failure{*error};
      case platform::LockAttempt::kBusy:
        break;
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= std::chrono::milliseconds(timeout_ms)) {
      throw Failure{ZIRORI_BUSY_MARKER "gave up waiting for the lock on " + lock_path + " after " + std::to_string(timeout_ms) +
                    " ms: another process holds it (" + kLockTimeoutVariable + " sets how long to wait)"};
    }
    if (!said && waited >= kSayWaitingAfter) {
      std::fprintf(stderr, "zirori sim: waiting for the lock on %s, which another process holds (at most %u ms, %s)\n",
                   lock_path.c_str(), static_cast<unsigned>(timeout_ms), kLockTimeoutVariable);
      std::fflush(stderr);
      said = true;
    }
    // Short naps: with longer ones a process that just let the lock go
    // takes it again before the waiters look (16 busy processes kept some
    // waiting over a second with 5 ms naps, none with 1 ms).
    platform::SleepMilliseconds(1);
  }
}

// State files of which this process has said that they cannot be written:
// the notice comes once, until a write succeeds again.
std::set<std::string> unsaved_noticed;

std::string NoticeOnce(const std::string& path, const std::string& key, const std::string& why) {
  if (!unsaved_noticed.insert(path).second) return "";
  return "the exchange count of port " + key + " is not kept: " + why;
}

// Everything that happens under the lock.
EngineResult Locked(const std::string& state_path, const std::string& key, bool is_query, const unsigned char* in,
                    std::size_t in_len) {
  const std::string target = TargetOf(state_path);
  platform::FileLock lock;
  std::string unlocked;
  // Without a lock file (a read-only folder) a query still reads: writers
  // replace the file whole, so it is always the old state or the new one.
  if (!TakeLock(lock, target, &unlocked) && !is_query) {
    throw Failure{"cannot write the state file " + state_path + ": " + unlocked};
  }
  Json state = LoadState(target, state_path);
  Json port = PortOf(state, state_path, key);
  PendingWrite& command = pending_writes[state_path + '\n' + key];
  const PortExchange exchange = ExchangeOnPort(port, key, command, is_query, in, in_len);
  EngineResult result;
  result.wait_ms = exchange.wait_ms;
  result.reply = exchange.reply;
  result.malformed = exchange.malformed;
  const std::string& outcome = exchange.error;

  state["ports"][key] = port;
  std::string error;
  if (!unlocked.empty()) {
    error = "cannot write the state file " + state_path + ": " + unlocked;
  } else {
    try {
      if (platform::ReplaceWholeFile(target, StateText(state, state_path), &error)) unsaved_noticed.erase(state_path);
    } catch (const Failure& failure) {
      error = failure.message;
    }
  }
  if (!error.empty()) {
    // A query needs no write: it is answered, and the caller hears once
    // that the count is not kept. A write is not carried out.
    if (!is_query) {
      command = PendingWrite{};
      throw Failure{outcome.empty() ? error + "; the command is not carried out" : outcome};
    }
    result.notice = NoticeOnce(state_path, key, error);
  }
  result.ok = outcome.empty();
  result.error = outcome;
  return result;
}

// Show, reset or set, under the lock. Reset and set write the file; a reset
// replaces a file whose content is broken, and says so in `notice`.
std::string Controlled(const std::string& state_path, const std::string& command, const std::string& key,
                       const std::string& argument, std::string* notice) {
  const bool writes = command == "reset" || command == "set";
  if (!writes && command != "show") throw Failure{"unknown sim command \"" + command + "\": it is show, reset or set"};
  if (key.empty()) throw Failure{"an empty port name"};
  const std::string target = TargetOf(state_path);
  platform::FileLock lock;
  std::string unlocked;
  if (!TakeLock(lock, target, &unlocked) && writes) {
    throw Failure{"cannot write the state file " + state_path + ": " + unlocked};
  }
  Json port;
  std::string replaced;
  Json state = LoadState(target, state_path, command == "reset" ? &replaced : nullptr);
  if (command == "reset") {
    port = DefaultPort();
  } else {
    port = PortOf(state, state_path, key);
    if (command == "set") {
      const std::string error = SetField(port, argument);
      if (!error.empty()) throw Failure{error};
    }
  }
  if (writes) {
    state["ports"][key] = port;
    std::string error;
    if (!platform::ReplaceWholeFile(target, StateText(state, state_path), &error)) throw Failure{error};
    unsaved_noticed.erase(state_path);
    pending_writes.erase(state_path + '\n' + key);
    if (!replaced.empty()) *notice = replaced + ": it is replaced by a new state file with the default printer";
  }
  return port.dump(2);
}

}  // namespace

std::string NoStateFile() {
  return std::string("no state file for the simulated printer: ") + platform::kUserStateFolders + "; set " +
         kStateVariable + " to the state file (a service: a file in its own state folder)";
}

std::string CurrentStatePath() {
  std::string path = platform::EnvironmentValue(kStateVariable);
  if (path.empty()) path = DefaultStatePath();
  return path;
}

bool IsWriteCommand(const std::string& name) { return FindWrite(name) != nullptr; }

EngineResult ExchangeOnStateFile(const std::string& state_path, const std::string& port_key, bool is_query,
                                 const unsigned char* in, std::size_t in_len) {
  EngineResult result;
  try {
    if (in == nullptr && in_len > 0) throw Failure{"no bytes to send"};
    if (port_key.empty()) throw Failure{"an empty port name"};
    LockTimeoutMs();  // a bad setting is refused before the state file is touched
    return Locked(state_path, port_key, is_query, in, in_len);
  } catch (const Failure& failure) {
    result.error = failure.message;
  } catch (const std::exception&) {
    result.error = "the simulated printer failed on the state file " + state_path;
  }
  pending_writes.erase(state_path + '\n' + port_key);  // a failed exchange drops a command left half sent
  return result;
}

ControlResult Control(const std::string& state_path, const std::string& command, const std::string& port_key,
                      const std::string& argument) {
  ControlResult result;
  try {
    LockTimeoutMs();
    result.text = Controlled(state_path, command, port_key, argument, &result.notice);
    result.ok = true;
  } catch (const Failure& failure) {
    result.text = failure.message;
  } catch (const std::exception&) {
    result.text = "the simulated printer failed on the state file " + state_path;
  }
  return result;
}

}  // namespace zirori::sim

