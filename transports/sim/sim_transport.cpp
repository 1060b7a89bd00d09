// The entry point of the simulated printer. Every exchange takes the state
// file's lock, reads the file, answers or applies the command on the port's
// state, counts the exchange and writes the file back (write and rename),
// so that separate processes share one printer.
#include "sim_transport.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "sim_platform.h"
#include "sim_printer.h"
#include "wire.h"

namespace {

using namespace zirori::sim;
namespace wire = zirori::wire;

using wire::kEsc;
using wire::kHeaderSize;
// The library passes registered names of at most 19 code units and a terminator.
constexpr std::size_t kPortUnits = 20;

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

std::string last_error;
std::string state_path;

// The file named by the environment, else the default; looked up on every
// exchange, so that a host may switch files between exchanges.
const std::string& CurrentStatePath() {
  state_path = zirori::sim::platform::EnvironmentValue(ZIRORI_SIM_STATE_VARIABLE);
  if (state_path.empty()) state_path = zirori::sim::platform::DefaultStatePath();
  return state_path;
}

struct Failure {
  std::string message;
};

// UTF-16 to UTF-8, for the port's key in the state file.
std::string PortKey(const ZiRoriPortChar* port) {
  if (port == nullptr) throw Failure{"no port name"};
  std::string key;
  for (std::size_t i = 0;; ++i) {
    if (i == kPortUnits) throw Failure{"the port name has no terminator within 20 code units"};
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
      key += static_cast<char>(unit);
    } else if (unit < 0x800) {
      key += static_cast<char>(0xC0 | (unit >> 6));
      key += static_cast<char>(0x80 | (unit & 0x3F));
    } else if (unit < 0x10000) {
      key += static_cast<char>(0xE0 | (unit >> 12));
      key += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      key += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      key += static_cast<char>(0xF0 | (unit >> 18));
      key += static_cast<char>(0x80 | ((unit >> 12) & 0x3F));
      key += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      key += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  if (key.empty()) throw Failure{"an empty port name"};
  return key;
}

wire::Header ParseHeader(const std::string& bytes) {
  wire::Header header;
  std::string error;
  if (!wire::ParseHeader(std::string_view(bytes).substr(0, kHeaderSize), &header, &error)) throw Failure{error};
  return header;
}

std::string Query(const Json& port, const unsigned char* in, uint32_t in_len) {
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
void Write(Json& port, Pending& command, const unsigned char* in, uint32_t in_len) {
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
  switch (zirori::sim::platform::ReadWholeFile(path, &content, &error)) {
    case zirori::sim::platform::ReadResult::kMissing:
      return Json{{"ports", Json::object()}};
    case zirori::sim::platform::ReadResult::kError:
      throw Failure{error};
    case zirori::sim::platform::ReadResult::kOk:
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

struct Answered {
  std::string reply;
  uint32_t wait_ms = 0;
  std::string fault;  // non-empty: the exchange fails with this message after the wait
  bool malformed = false;
};

// Everything that happens under the lock.
Answered Locked(const std::string& key, uint32_t code, const unsigned char* in, uint32_t in_len) {
  zirori::sim::platform::FileLock lock;
  std::string error;
  if (!lock.Acquire(state_path + ".lock", &error)) throw Failure{error};
  Json state = LoadState(state_path);
  Json port = state["ports"].contains(key) ? state["ports"][key] : Json::object();
  error = CompletePort(port, "the state file " + state_path + ": ports/" + key);
  if (!error.empty()) throw Failure{error};

  port["exchanges"] = port["exchanges"].get<int64_t>() + 1;
  Json& faults = port["faults"];
  Answered answered;
  if (faults["offline"].get<bool>()) {
    answered.fault = "the port " + key + " is offline (faults.offline)";
  } else if (faults["fail_after"].is_number()) {
    const int64_t left = faults["fail_after"].get<int64_t>();
    if (left == 0) answered.fault = "the port " + key + " fails every exchange now (faults.fail_after reached 0)";
    else faults["fail_after"] = left - 1;
  }
  const int64_t delay = faults["delay_ms"].get<int64_t>();
  const int64_t timeout = faults["timeout_ms"].get<int64_t>();
  answered.wait_ms = static_cast<uint32_t>(std::min(delay, timeout));
  if (answered.fault.empty() && delay > timeout) {
    answered.fault = "no reply within " + std::to_string(timeout) + " ms (faults.delay_ms is " + std::to_string(delay) + ")";
  }

  Pending& command = pending_writes[state_path + '\n' + key];
  std::string outcome;
  if (!answered.fault.empty()) {
    command = Pending{};
  } else {
    try {
      if (code == ZIRORI_QUERY_CONTROL_CODE) {
        command = Pending{};  // a query abandons a write that was left half sent
        answered.reply = Query(port, in, in_len);
        answered.malformed = faults["malformed"].get<bool>();
      } else {
        Write(port, command, in, in_len);
      }
    } catch (const Failure& failure) {
      command = Pending{};
      outcome = failure.message;
    }
  }
  state["ports"][key] = port;
  if (!zirori::sim::platform::ReplaceWholeFile(state_path, state.dump(2) + "\n", &error)) throw Failure{error};
  if (!outcome.empty()) throw Failure{outcome};
  return answered;
}

int32_t Exchange(const ZiRoriPortChar* port, uint32_t code, const void* in, uint32_t in_len, void* out,
                 uint32_t out_cap, uint32_t* out_len) {
  if (code != ZIRORI_QUERY_CONTROL_CODE && code != ZIRORI_WRITE_CONTROL_CODE) throw Failure{"unknown control code"};
  if (in == nullptr && in_len > 0) throw Failure{"no bytes to send"};
  if (code == ZIRORI_QUERY_CONTROL_CODE) {
    if (out == nullptr || out_len == nullptr) throw Failure{"a query needs a reply buffer and a count"};
    *out_len = 0;
  }
  const std::string key = PortKey(port);
  CurrentStatePath();
  Answered answered;
  try {
    answered = Locked(key, code, static_cast<const unsigned char*>(in), in_len);
  } catch (...) {
    pending_writes.erase(state_path + '\n' + key);  // a failed exchange drops a command left half sent
    throw;
  }
  if (answered.wait_ms > 0) zirori::sim::platform::SleepMilliseconds(answered.wait_ms);
  const bool malformed = answered.malformed;
  if (!answered.fault.empty()) throw Failure{answered.fault};
  if (code == ZIRORI_WRITE_CONTROL_CODE) return 1;

  // The reply frame: the payload's length as 8 digits, then the payload. A
  // malformed frame announces 16 bytes more than it carries.
  const std::string frame = malformed ? wire::LengthField(answered.reply.size() + 16) + answered.reply
                                      : wire::ReplyFrame(answered.reply);
  if (frame.size() > out_cap) {
    throw Failure{"the reply of " + std::to_string(frame.size()) + " bytes does not fit the capacity of " +
                  std::to_string(out_cap)};
  }
  std::memcpy(out, frame.data(), frame.size());
  *out_len = static_cast<uint32_t>(frame.size());
  if (malformed) {
    last_error = "the reply frame was malformed on purpose (faults.malformed)";
  }
  return 1;
}

}  // namespace

extern "C" {

int32_t ZIRORI_CALL MonitorIoControl(const ZiRoriPortChar* port, uint32_t code, const void* in, uint32_t in_len,
                                     void* out, uint32_t out_cap, uint32_t* out_len) {
  last_error.clear();
  try {
    return Exchange(port, code, in, in_len, out, out_cap, out_len);
  } catch (const Failure& failure) {
    last_error = failure.message;
  } catch (const std::exception& e) {
    last_error = std::string("internal error: ") + e.what();
  } catch (...) {
    last_error = "internal error";
  }
  return 0;
}

const char* ZIRORI_CALL MonitorLastError(void) { return last_error.c_str(); }

const char* ZIRORI_CALL MonitorLastNotice(void) { return ""; }

const char* ZIRORI_CALL MonitorLocation(void) {
  try {
    return CurrentStatePath().c_str();
  } catch (...) {
    return "";
  }
}

}  // extern "C"
