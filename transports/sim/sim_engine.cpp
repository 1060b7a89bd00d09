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

#include "failure.h"
#include "sim_platform.h"
#include "sim_printer.h"
#include "wire.h"

namespace zirori::sim {

namespace {

using wire::kEsc;
using wire::kHeaderSize;

// A write command whose pieces are still arriving, per state file and port.
// Only this process sends the pieces of its own commands, so they are kept here.
struct Pending {
  std::string header;
  std::string name;
  const WriteCommand* command = nullptr;
  uint64_t expected = 0;
  Payload payload;
};
std::map<std::string, Pending> pending_writes;

using transport::Failure;

wire::Header ParseHeader(const std::string& bytes) {
  wire::Header header;
  std::string error;
  if (!wire::ParseHeader(std::string_view(bytes).substr(0, kHeaderSize), &header, &error)) throw Failure{error};
  return header;
}

std::string Query(const Json& port, const unsigned char* in, std::size_t in_len) {
  if (in_len < kHeaderSize) throw Failure{"a query block has at least 32 bytes"};
  const std::string block(reinterpret_cast<const char*>(in), in_len);
  const wire::Header header = ParseHeader(block);
  if (header.length != in_len - kHeaderSize) {
    throw Failure{"the query " + header.name + " announces " + std::to_string(header.length) + " payload bytes and carries " +
                  std::to_string(in_len - kHeaderSize)};
  }
  std::string reply;
  const Outcome outcome = Answer(port, header.name, block.substr(kHeaderSize), &reply);
  if (!outcome.ok) throw Failure{outcome.error};
  return reply;
}

// Feeds one write piece into the port's pending command and applies the
// command to `port` once all of it has arrived.
void Write(Json& port, Pending& command, const unsigned char* in, std::size_t in_len) {
  std::size_t used = 0;
  if (!command.header.empty() &&
      wire::AbandonsUnfinished({command.command != nullptr, command.payload.size, command.expected - command.payload.size},
                               in, in_len)) {
    command = Pending{};  // a new head abandons it
  }
  if (command.header.empty() && in_len > 0 && in[0] != kEsc) throw Failure{"a command must begin with ESC"};
  const std::size_t header_part = std::min<std::size_t>(kHeaderSize - command.header.size(), in_len);
  command.header.append(reinterpret_cast<const char*>(in), header_part);
  used += header_part;
  if (command.header.size() < kHeaderSize) return;
  if (command.command == nullptr) {
    const wire::Header header = ParseHeader(command.header);
    command.name = header.name;
    command.command = FindWrite(header.name);
    if (command.command == nullptr) throw Failure{"unknown command \"" + header.name + "\""};
    const int64_t fixed = FixedPayload(*command.command);
    if (fixed >= 0 && header.length != static_cast<uint64_t>(fixed)) {
      throw Failure{header.name + " takes " + std::to_string(fixed) + " payload bytes, not " + std::to_string(header.length)};
    }
    command.expected = header.length;
  }
  const std::size_t rest = in_len - used;
  if (rest > command.expected - command.payload.size) {
    throw Failure{"more bytes than the command " + command.name + " announced"};
  }
  command.payload.crc = Crc32(command.payload.crc, in + used, rest);
  const std::size_t kept = std::min(rest, kKeptPayload - std::min(kKeptPayload, command.payload.head.size()));
  command.payload.head.append(reinterpret_cast<const char*>(in + used), kept);
  command.payload.size += rest;
  if (command.payload.size < command.expected) return;
  const Outcome outcome = Apply(port, *command.command, command.payload);
  command = Pending{};
  if (!outcome.ok) throw Failure{outcome.error};
}

Json LoadState(const std::string& path) {
  std::string content;
  std::string error;
  switch (platform::ReadWholeFile(path, &content, &error)) {
    case platform::ReadResult::kMissing:
      return Json{{"ports", Json::object()}};
    case platform::ReadResult::kError:
      throw Failure{error};
    case platform::ReadResult::kOk:
      break;
  }
  Json state;
  error = ParseState(content, path, &state);
  if (!error.empty()) throw Failure{error};
  return state;
}

// The port's complete state from `state`, or a failure naming the field.
Json PortOf(const Json& state, const std::string& path, const std::string& key) {
  Json port = state["ports"].contains(key) ? state["ports"][key] : Json::object();
  const std::string error = CompletePort(port, "the state file " + path + ": ports/" + key);
  if (!error.empty()) throw Failure{error};
  return port;
}

// The bound on the lock's wait that the environment sets, else the default.
uint32_t LockTimeoutMs() {
  const std::string text = platform::EnvironmentValue(kLockTimeoutVariable);
  if (text.empty()) return kDefaultLockTimeoutMs;
  uint64_t value = 0;
  bool digits = text.size() <= 10;
  for (char c : text) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!digits || value > kMaxLockTimeoutMs) {
    throw Failure{std::string(kLockTimeoutVariable) + " must be a whole number of milliseconds from 0 to " +
                  std::to_string(kMaxLockTimeoutMs) + ", not \"" + text + "\""};
  }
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
      throw Failure{"gave up waiting for the lock on " + lock_path + " after " + std::to_string(timeout_ms) +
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
  const std::string target = platform::ResolveLinks(state_path);
  platform::FileLock lock;
  std::string unlocked;
  // Without a lock file (a read-only folder) a query still reads: writers
  // replace the file whole, so it is always the old state or the new one.
  if (!TakeLock(lock, target, &unlocked) && !is_query) {
    throw Failure{"cannot write the state file " + state_path + ": " + unlocked};
  }
  Json state = LoadState(target);
  Json port = PortOf(state, state_path, key);

  port["exchanges"] = port["exchanges"].get<int64_t>() + 1;
  Json& faults = port["faults"];
  EngineResult result;
  std::string fault;
  if (faults["offline"].get<bool>()) {
    fault = "the port " + key + " is offline (faults.offline)";
  } else if (faults["fail_after"].is_number()) {
    const int64_t left = faults["fail_after"].get<int64_t>();
    if (left == 0) fault = "the port " + key + " fails every exchange now (faults.fail_after reached 0)";
    else faults["fail_after"] = left - 1;
  }
  const int64_t delay = faults["delay_ms"].get<int64_t>();
  const int64_t timeout = faults["timeout_ms"].get<int64_t>();
  result.wait_ms = static_cast<uint32_t>(std::min(delay, timeout));
  if (fault.empty() && delay > timeout) {
    fault = "no reply within " + std::to_string(timeout) + " ms (faults.delay_ms is " + std::to_string(delay) + ")";
  }

  Pending& command = pending_writes[state_path + '\n' + key];
  std::string outcome = fault;
  if (!fault.empty()) {
    command = Pending{};
  } else {
    try {
      if (is_query) {
        command = Pending{};  // a query abandons a write that was left half sent
        result.reply = Query(port, in, in_len);
        result.malformed = faults["malformed"].get<bool>();
      } else {
        Write(port, command, in, in_len);
      }
    } catch (const Failure& failure) {
      command = Pending{};
      outcome = failure.message;
    }
  }
  state["ports"][key] = port;
  std::string error;
  if (!unlocked.empty()) {
    error = "cannot write the state file " + state_path + ": " + unlocked;
  } else if (platform::ReplaceWholeFile(target, state.dump(2) + "\n", &error)) {
    unsaved_noticed.erase(state_path);
  }
  if (!error.empty()) {
    // A query needs no write: it is answered, and the caller hears once
    // that the count is not kept. A write is not carried out.
    if (!is_query) {
      command = Pending{};
      throw Failure{outcome.empty() ? error + "; the command is not carried out" : outcome};
    }
    result.notice = NoticeOnce(state_path, key, error);
  }
  result.ok = outcome.empty();
  result.error = outcome;
  return result;
}

// Show, reset or set, under the lock. Reset and set write the file.
std::string Controlled(const std::string& state_path, const std::string& command, const std::string& key,
                       const std::string& argument) {
  const bool writes = command == "reset" || command == "set";
  if (!writes && command != "show") throw Failure{"unknown sim command \"" + command + "\": it is show, reset or set"};
  if (key.empty()) throw Failure{"an empty port name"};
  const std::string target = platform::ResolveLinks(state_path);
  platform::FileLock lock;
  std::string unlocked;
  if (!TakeLock(lock, target, &unlocked) && writes) {
    throw Failure{"cannot write the state file " + state_path + ": " + unlocked};
  }
  Json state = LoadState(target);
  Json port = PortOf(state, state_path, key);
  if (command == "reset") {
    port = DefaultPort();
  } else if (command == "set") {
    const std::string error = SetField(port, argument);
    if (!error.empty()) throw Failure{error};
  }
  if (writes) {
    state["ports"][key] = port;
    std::string error;
    if (!platform::ReplaceWholeFile(target, state.dump(2) + "\n", &error)) throw Failure{error};
    unsaved_noticed.erase(state_path);
    pending_writes.erase(state_path + '\n' + key);
  }
  return port.dump(2);
}

}  // namespace

std::string CurrentStatePath() {
  std::string path = platform::EnvironmentValue(kStateVariable);
  if (path.empty()) path = platform::DefaultStatePath();
  return path;
}

bool IsWriteCommand(const std::string& name) { return FindWrite(name) != nullptr; }

EngineResult Exchange(const std::string& state_path, const std::string& port_key, bool is_query,
                      const unsigned char* in, std::size_t in_len) {
  EngineResult result;
  try {
    if (in == nullptr && in_len > 0) throw Failure{"no bytes to send"};
    if (port_key.empty()) throw Failure{"an empty port name"};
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
    result.text = Controlled(state_path, command, port_key, argument);
    result.ok = true;
  } catch (const Failure& failure) {
    result.text = failure.message;
  } catch (const std::exception&) {
    result.text = "the simulated printer failed on the state file " + state_path;
  }
  return result;
}

}  // namespace zirori::sim

