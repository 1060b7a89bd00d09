/*
 * Carries out one exchange on a port's state in memory: the exchange is counted, the port's faults
 * may refuse it, and then a query is answered or a piece of a write command is taken in. A query
 * must arrive whole, while a write may be spread over several calls, with its progress held in the
 * caller's PendingWrite between them. The helpers throw Failure, which ExchangeOnPort turns into
 * error text while dropping the unfinished write. The count and the fault countdown stay changed
 * in `port` even when the exchange fails, so the caller has to save it either way.
 */
#include "sim_exchange.h"

#include <algorithm>
#include <limits>

#include "crc32.h"
#include "failure.h"
#include "wire.h"

namespace zirori::sim {

namespace {

using transport::Failure;
using wire::kEsc;
using wire::kHeaderSize;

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
  // The size check above keeps this subtraction from wrapping below zero.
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
void Write(Json& port, PendingWrite& command, const unsigned char* in, std::size_t in_len) {
  std::size_t used = 0;
  if (!command.header.empty() &&
      wire::AbandonsUnfinished({command.command != nullptr, command.payload.size, command.expected - command.payload.size},
                               in, in_len)) {
    command = PendingWrite{};  // a new head abandons it
  }
  if (command.header.empty() && in_len > 0 && in[0] != kEsc) throw Failure{"a command must begin with ESC"};
  // The header itself may be split: with 20 of 32 bytes held, a piece of 50 gives 12 to the header
  // and leaves 38 as payload. Once the header is full this takes nothing.
  const std::size_t header_part = std::min<std::size_t>(kHeaderSize - command.header.size(), in_len);
  command.header.append(reinterpret_cast<const char*>(in), header_part);
  used += header_part;
  if (command.header.size() < kHeaderSize) return;
  // A null command means the full header has not been parsed yet, so later pieces skip this block.
  if (command.command == nullptr) {
    const wire::Header header = ParseHeader(command.header);
    command.name = header.name;
    command.command = FindWrite(header.name);
    if (command.command == nullptr) throw Failure{"unknown command \"" + header.name + "\""};
    // A negative value means the command has no fixed payload size, and the announced length is
    // taken as it is.
    const int64_t fixed = FixedPayload(*command.command);
    if (fixed >= 0 && header.length != static_cast<uint64_t>(fixed)) {
      throw Failure{header.name + " takes " + std::to_string(fixed) + " payload bytes, not " + std::to_string(header.length)};
    }
    command.expected = header.length;
  }
  const std::size_t rest = in_len - used;
  // The payload size never exceeds the expected one, so the difference cannot wrap.
  if (rest > command.expected - command.payload.size) {
    throw Failure{"more bytes than the command " + command.name + " announced"};
  }
  // The checksum and the size cover every payload byte, but only the first kKeptPayload bytes are
  // stored.
  command.payload.crc = wire::Crc32(command.payload.crc, in + used, rest);
  const std::size_t kept = std::min(rest, kKeptPayload - std::min(kKeptPayload, command.payload.head.size()));
  command.payload.head.append(reinterpret_cast<const char*>(in + used), kept);
  command.payload.size += rest;
  if (command.payload.size < command.expected) return;
  const Outcome outcome = Apply(port, *command.command, command.payload);
  // Cleared before the outcome is looked at, so the next piece starts a new command even after a
  // refusal.
  command = PendingWrite{};
  if (!outcome.ok) throw Failure{outcome.error};
}

// Why the faults fail this exchange, or "". Counts fail_after down.
std::string Fault(Json& faults, const std::string& key) {
  if (faults["offline"].get<bool>()) return "the port " + key + " is offline (faults.offline)";
  // With fail_after at 2, two exchanges get past this check and the third fails, as do those after
  // it, since 0 is not counted down. An offline port returns earlier and uses up nothing.
  if (faults["fail_after"].is_number()) {
    const int64_t left = faults["fail_after"].get<int64_t>();
    if (left == 0) return "the port " + key + " fails every exchange now (faults.fail_after reached 0)";
    faults["fail_after"] = left - 1;
  }
  const int64_t delay = faults["delay_ms"].get<int64_t>();
  const int64_t timeout = faults["timeout_ms"].get<int64_t>();
  if (delay > timeout) {
    return "no reply within " + std::to_string(timeout) + " ms (faults.delay_ms is " + std::to_string(delay) + ")";
  }
  return "";
}

}  // namespace

PortExchange ExchangeOnPort(Json& port, const std::string& key, PendingWrite& pending, bool is_query,
                            const unsigned char* in, std::size_t in_len) {
  PortExchange result;
  try {
    // The count stops at its largest value rather than wrap: an exchange
    // never fails because of how many came before it.
    const int64_t count = port["exchanges"].get<int64_t>();
    if (count < std::numeric_limits<int64_t>::max()) port["exchanges"] = count + 1;
    Json& faults = port["faults"];
    // Set before the faults are judged, so a timed-out exchange still waits: a delay of 5000 with
    // a timeout of 3000 waits 3000 ms and fails.
    result.wait_ms = static_cast<uint32_t>(
        std::min(faults["delay_ms"].get<int64_t>(), faults["timeout_ms"].get<int64_t>()));
    result.error = Fault(faults, key);
    if (!result.error.empty()) {
      pending = PendingWrite{};
    } else if (is_query) {
      pending = PendingWrite{};  // a query abandons a write that was left half sent
      result.reply = Query(port, in, in_len);
      result.malformed = faults["malformed"].get<bool>();
    } else {
      // An incomplete command leaves the error empty, so its piece counts as a successful
      // exchange.
      Write(port, pending, in, in_len);
    }
  } catch (const Failure& failure) {
    pending = PendingWrite{};
    result.error = failure.message;
  } catch (const std::exception&) {
    pending = PendingWrite{};
    result.error = "the port " + key + " does not have the shape of a port's state";
  }
  return result;
}

}  // namespace zirori::sim
