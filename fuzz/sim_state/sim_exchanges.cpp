// The exchange path of the simulated printer (sim_exchange.cpp) against a
// plain reference: a query's answer read straight from the port's state, a
// write command collected whole and its effect worked out field by field,
// the count and the faults. The reference keeps every byte of a command and
// computes the CRC bit by bit, where the module streams its pieces through a
// table.
#include <cstdlib>
#include <limits>
#include <string>

#include "sim_exchange.h"
#include "sim_state_input.h"
#include "wire.h"

namespace zirori::fuzz {

namespace {

using sim::Json;

// Aborts instead of using assert, so the checks still hold in builds that define NDEBUG.
void Require(bool condition) {
  if (!condition) std::abort();
}

// The field and the tag of each query's reply, as transports/sim/README.md
// lists them (PSTATUS, MCOLOR and the reserve data have forms of their own).
struct Expected {
  const char* name;
  // JSON pointer into the port, resolved when the query is answered.
  const char* pointer;
  // Tag put in front of the value; empty where the reply is the bare text.
  const char* prefix;
  // True formats the value as a decimal integer; false sends it as text, cut to the payload limit
  // with its prefix counted.
  bool number;
};
const Expected kAnswers[] = {
    {"PINFO  PQTY", "/numbers/PQTY", "PQTY", true},
    {"PMNT_RDCOUNTER_LIFE", "/numbers/CL", "CL", true},
    {"PMNT_RDCOUNTER_A", "/numbers/CA", "CA", true},
    {"PMNT_RDCOUNTER_B", "/numbers/CB", "CB", true},
    {"PMNT_RDCOUNTER_MATTE", "/numbers/CMAT", "CMAT", true},
    {"PMNT_RDCOUNTER_M", "/numbers/CM", "CM", true},
    {"PMNT_RDCOUNTER_P", "/numbers/CP", "CP", true},
    {"PINFO  RESOLUTION_H", "/numbers/RH", "RH", true},
    {"PINFO  RESOLUTION_V", "/numbers/RV", "RV", true},
    {"PINFO  FREE_PBUFFER", "/numbers/FPB", "FPB", true},
    {"PINFO  MQTY", "/numbers/MQTY", "MQTY", true},
    {"PMNT_RDMEDIA_ID_SET", "/numbers/MDID", "MDID", true},
    {"PINFO  MQTY_DEFAULT", "/numbers/MDEF", "MDEF", true},
    {"PINFO  FVER", "/texts/FVER", "", false},
    {"PINFO  SENSOR", "/texts/SENSOR", "", false},
    {"PINFO  MEDIA", "/texts/MEDIA", "ME", false},
    {"PINFO  MLOT", "/texts/MLOT", "", false},
    {"PINFO  SERIAL_NUMBER", "/texts/SERIAL_NUMBER", "", false},
    {"PINFO  MEDIA_CLASS_RFID", "/texts/MEDIA_CLASS_RFID", "", false},
    {"PTBL_RDVersion", "/color_table/version", "", false},
    {"PTBL_RDQND300_Version", "/color_table/version_300", "", false},
    {"PTBL_RDQND600_Version", "/color_table/version_600", "", false},
    {"PMNT_RDCTRLD_CHKSUM", "/color_table/checksum", "", false},
    {"PTBL_RDQND300_Checksum", "/color_table/checksum_300", "", false},
    {"PTBL_RDQND600_Checksum", "/color_table/checksum_600", "", false},
};

std::string Cut(std::string text) {
  if (text.size() > sim::kMaxPayload) text.resize(sim::kMaxPayload);
  return text;
}

// Guards the std::stoul and std::stoll calls on payloads: exactly eight digits can neither throw
// nor overflow, and the value stays within 0 to 99,999,999.
bool EightDigits(const std::string& bytes) {
  if (bytes.size() != 8) return false;
  for (char c : bytes) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The reply to a query block, or false when the printer must refuse it.
bool ReferenceAnswer(const Json& port, const std::string& block, std::string* reply) {
  wire::Header header;
  std::string ignored;
  if (block.size() < wire::kHeaderSize || !wire::ParseHeader(block.substr(0, wire::kHeaderSize), &header, &ignored)) {
    return false;
  }
  const std::string payload = block.substr(wire::kHeaderSize);
  // The declared length must match exactly, so both a short block and one with trailing bytes are
  // refused.
  if (header.length != payload.size()) return false;
  const std::string& name = header.name;
  // This is the one query that carries a payload, so it is handled before the check that refuses a
  // payload for the others.
  if (name == "PINFO  RFID_RESV_DATA") {
    if (!EightDigits(payload)) return false;
    const Json& entries = port["rfid_reserve_data"];
    // The number is a zero-based index: "00000001" asks for the second entry. An index past the
    // end is still answered, with an empty reply.
    const std::size_t n = std::stoul(payload);
    *reply = n < entries.size() ? Cut(sim::TextBytes(entries[n])) : "";
    return true;
  }
  if (!payload.empty()) return false;
  if (name == "PSTATUS") {
    *reply = port["firmware_mode"].get<bool>() ? "FU" + std::to_string(port["firmware_state"].get<int64_t>())
                                               : std::to_string(port["status"].get<int64_t>());
    return true;
  }
  if (name == "PINFO  MCOLOR") {
    *reply = "MC";
    // Each offset goes out as one raw byte, not as digits: 200 becomes the byte 0xC8.
    for (const Json& byte : port["color_offset"]) *reply += static_cast<char>(byte.get<int>());
    return true;
  }
  for (const Expected& answer : kAnswers) {
    if (name != answer.name) continue;
    const Json& value = port[Json::json_pointer(answer.pointer)];
    *reply = answer.number ? answer.prefix + std::to_string(value.get<int64_t>())
                           : Cut(answer.prefix + sim::TextBytes(value));
    return true;
  }
  return false;
}

// Standard reflected CRC-32: the register starts as all ones and is inverted at the end.
// "123456789" gives CBF43926, and empty input gives 0.
uint32_t BitwiseCrc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // Subtracting the low bit from zero gives an all-ones mask when it is set and zero otherwise,
    // so the polynomial is applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string Checksum(uint32_t crc) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text(8, '0');
  // Fills from the right, lowest four bits first, so short values keep their leading zeros: 0x1A
  // becomes "0000001A".
  for (int i = 7; i >= 0; --i, crc >>= 4) text[static_cast<std::size_t>(i)] = kDigits[crc & 0xF];
  return text;
}

// kIncomplete is not an error: the caller keeps the bytes and waits for the next piece. The other
// two results end the command.
enum class Command { kIncomplete, kRefused, kComplete };

// What the bytes of one write command collected so far amount to; for a
// complete command `port` receives its effect (false: the printer refuses).
Command ReferenceWrite(const std::string& bytes, Json& port) {
  if (bytes.empty()) return Command::kIncomplete;
  // A wrong first byte is refused at once, without waiting for a whole header.
  if (bytes[0] != wire::kEsc) return Command::kRefused;
  if (bytes.size() < wire::kHeaderSize) return Command::kIncomplete;
  wire::Header header;
  std::string ignored;
  if (!wire::ParseHeader(bytes.substr(0, wire::kHeaderSize), &header, &ignored)) return Command::kRefused;
  const std::string& name = header.name;
  const std::string payload = bytes.substr(wire::kHeaderSize);
  struct Fixed {
    const char* name;
    uint64_t size;
  };
  // Commands whose payload size is fixed. A header declaring another size is refused as soon as it
  // is whole, before its payload arrives.
  const Fixed fixed[] = {{"PMNT_WTCOUNTER_CLEAR", 4}, {"PMNT_WTCOUNTERP_SET", 8}, {"PCNTRL CUTTER", 8},
                         {"PCNTRL RETENTION", 8},     {"PFW_UPDFLASH_REWRITE", 0}, {"PTBL_CL", 0}};
  // These three take a payload of any declared length, so only their names are checked here.
  bool known = name == "PFW_UPDFLASH_PROGRAM" || name == "PTBL_WTCTRLD_UPDATE_QN" || name == "PTBL_WTVersion";
  for (const Fixed& f : fixed) {
    if (name != f.name) continue;
    known = true;
    if (header.length != f.size) return Command::kRefused;
  }
  // Bytes beyond the declared length refuse the whole command; they are not taken as the start of
  // a next one.
  if (!known || payload.size() > header.length) return Command::kRefused;
  if (payload.size() < header.length) return Command::kIncomplete;

  Json& table = port["color_table"];
  if (name == "PMNT_WTCOUNTER_CLEAR") {
    const std::string tag = payload.substr(0, 2);
    // The size table guarantees four bytes here, so the indexing is in range. "CA", a carriage
    // return and a NUL reset numbers/CA.
    if (payload[2] != '\r' || payload[3] != '\0' || (tag != "CA" && tag != "CB" && tag != "CM")) {
      return Command::kRefused;
    }
    port["numbers"][tag] = 0;
  } else if (name == "PMNT_WTCOUNTERP_SET" || name == "PCNTRL CUTTER" || name == "PCNTRL RETENTION") {
    if (!EightDigits(payload)) return Command::kRefused;
    const char* field = name == "PMNT_WTCOUNTERP_SET" ? "/numbers/CP" : name == "PCNTRL CUTTER" ? "/cutter_mode"
                                                                                                 : "/retention_mode";
    port[Json::json_pointer(field)] = std::stoll(payload);
  } else if (name == "PFW_UPDFLASH_REWRITE") {
    port["firmware_mode"] = true;
  } else if (name == "PTBL_CL") {
    table["size"] = 0;
    table["checksum"] = table["checksum_300"] = table["checksum_600"] = "00000000";
    table["version"] = table["version_300"] = table["version_600"] = "";
  } else if (name == "PFW_UPDFLASH_PROGRAM") {
    port["firmware_image"] = {{"size", payload.size()}, {"checksum", Checksum(BitwiseCrc32(payload))}};
    // An empty image is recorded with size 0 but does not end firmware mode.
    if (!payload.empty()) port["firmware_mode"] = false;
  } else if (name == "PTBL_WTCTRLD_UPDATE_QN") {
    table["size"] = payload.size();
    table["checksum"] = table["checksum_300"] = table["checksum_600"] = Checksum(BitwiseCrc32(payload));
  } else {
    // Text ends at the first NUL, or at the payload's end if there is none; trailing spaces then
    // go, so "V1  " is stored from "V1".
    std::string text = payload.substr(0, payload.find('\0'));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    table["version"] = table["version_300"] = table["version_600"] = sim::StoredText(Cut(text));
  }
  return Command::kComplete;
}

// The reference's view of one exchange: the count and the faults, applied
// to `port`; false with the port unchanged otherwise when a fault fails it.
bool ReferenceFaults(Json& port, uint32_t* wait_ms) {
  const int64_t count = port["exchanges"].get<int64_t>();
  // Counted before any fault is looked at, so failed exchanges count too. The count stays at the
  // int64 maximum instead of overflowing.
  port["exchanges"] = count == std::numeric_limits<int64_t>::max() ? count : count + 1;
  Json& faults = port["faults"];
  const int64_t delay = faults["delay_ms"].get<int64_t>();
  const int64_t timeout = faults["timeout_ms"].get<int64_t>();
  *wait_ms = static_cast<uint32_t>(delay < timeout ? delay : timeout);
  if (faults["offline"].get<bool>()) return false;
  if (!faults["fail_after"].is_null()) {
    // Zero is left in place, so later exchanges keep failing until the field is set again. With 2,
    // two exchanges get past this check and the third fails.
    if (faults["fail_after"].get<int64_t>() == 0) return false;
    // Comes before the delay is judged, so an exchange that then times out also uses one up. An
    // offline one does not.
    faults["fail_after"] = faults["fail_after"].get<int64_t>() - 1;
  }
  // A delay equal to the timeout still passes. With delay 500 and timeout 200 the wait is 200 and
  // the exchange fails.
  return delay <= timeout;
}

// Whether `piece` abandons the command collected so far, by the one rule of
// the framing (wire::AbandonsUnfinished), fed from the reference's own copy.
bool AbandonedBy(const std::string& collected, const std::string& piece) {
  wire::Unfinished command;
  if (collected.size() >= wire::kHeaderSize) {
    wire::Header header;
    std::string error;
    // Must hold: a command with an unreadable header is refused, and the caller then clears its
    // copy.
    Require(wire::ParseHeader(collected.substr(0, wire::kHeaderSize), &header, &error));
    command.header_whole = true;
    command.payload_got = collected.size() - wire::kHeaderSize;
    // Cannot wrap below zero, because complete and overlong commands are cleared before the next
    // piece arrives.
    command.payload_owed = header.length - command.payload_got;
  }
  return wire::AbandonsUnfinished(command, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

}  // namespace

void RunExchanges(const std::string& records) {
  Json port = sim::DefaultPort();
  Require(sim::CompletePort(port, "default").empty());
  // Lives across records like the reference's copy, since a write command may span several
  // exchanges.
  sim::PendingWrite pending;
  std::string collected;  // the reference's copy of the command in pieces
  // Needs both the op and the size byte; a single byte left at the end is ignored.
  for (std::size_t at = 0; at + 2 <= records.size();) {
    const auto op = static_cast<uint8_t>(records[at]);
    // Clamped to what is left, so a size byte of 200 with 5 bytes remaining gives a 5-byte record.
    const std::size_t size = std::min<std::size_t>(static_cast<uint8_t>(records[at + 1]), records.size() - at - 2);
    const std::string bytes = records.substr(at + 2, size);
    at += 2 + size;
    // Tested before the write bit, so an op with both bits set is an assignment. It leaves a
    // half-collected command alone.
    if ((op & kExchangeSet) != 0) {
      const Json before = port;
      if (!sim::SetField(port, bytes).empty()) Require(port == before);
      continue;
    }
    const bool is_query = (op & kExchangeWrite) == 0;
    // Copied before the exchange changes the port, so the reference works from the same starting
    // state.
    Json expected = port;
    uint32_t wait_ms = 0;
    const bool passes = ReferenceFaults(expected, &wait_ms);
    const sim::PortExchange result = sim::ExchangeOnPort(port, "P", pending, is_query,
                                                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    Require(result.wait_ms == wait_ms);
    if (!passes) {
      Require(!result.error.empty() && port == expected);
      // A failed exchange drops the collected pieces, so the next write piece starts a new
      // command.
      collected.clear();
      continue;
    }
    if (is_query) {
      // A query also abandons an unfinished write, even when the query itself is refused.
      collected.clear();
      std::string reply;
      const bool answered = ReferenceAnswer(expected, bytes, &reply);
      Require(answered == result.error.empty());
      Require(!answered || result.reply == reply);
      // The malformed fault only raises a flag on answered queries; the reply checked above is the
      // same with or without it.
      Require(result.malformed == (answered && expected["faults"]["malformed"].get<bool>()));
      Require(port == expected);
      continue;
    }
    if (!collected.empty() && AbandonedBy(collected, bytes)) collected.clear();
    collected += bytes;
    // Parses the whole command again from its first byte for each piece. Until it is complete,
    // expected differs from the earlier port only by the count and faults.
    const Command command = ReferenceWrite(collected, expected);
    // An error is due exactly when the command is refused; an unfinished one must report success.
    Require((command == Command::kRefused) == !result.error.empty());
    if (command != Command::kIncomplete) collected.clear();
    Require(port == expected);
    Require(sim::CompletePort(port, "written").empty());
  }
}

}  // namespace zirori::fuzz
