// Every exchange takes the state file's lock, reads the file, answers or
// applies the command on the port's state, counts the exchange and writes
// the file back (write and rename), so that separate processes share one
// printer.
#include "sim_engine.h"

#include <map>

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

struct Failure {
  std::string message;
};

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
  try {
    state = Json::parse(content);
  } catch (const Json::parse_error& e) {
    // What stands behind the library's "[json.exception.parse_error.101] " tag.
    const std::string what = e.what();
    throw Failure{"the state file " + path + " is not valid JSON: " + what.substr(what.find(']') + 2)};
  }
  if (!state.is_object()) throw Failure{"the state file " + path + " must hold a JSON object"};
  if (!state.contains("ports")) state["ports"] = Json::object();
  if (!state["ports"].is_object()) throw Failure{"the state file " + path + ": ports must be an object"};
  return state;
}

// Everything that happens under the lock.
EngineResult Locked(const std::string& state_path, const std::string& key, bool is_query, const unsigned char* in,
                    std::size_t in_len) {
  platform::FileLock lock;
  std::string error;
  if (!lock.Acquire(state_path + ".lock", &error)) throw Failure{error};
  Json state = LoadState(state_path);
  Json port = state["ports"].contains(key) ? state["ports"][key] : Json::object();
  error = CompletePort(port, "the state file " + state_path + ": ports/" + key);
  if (!error.empty()) throw Failure{error};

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
  if (!platform::ReplaceWholeFile(state_path, state.dump(2) + "\n", &error)) throw Failure{error};
  result.ok = outcome.empty();
  result.error = outcome;
  return result;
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

}  // namespace zirori::sim
