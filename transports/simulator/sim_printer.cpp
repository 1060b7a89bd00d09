/*
 * Turns a port's JSON state into reply payloads, and finished write commands into changes of that
 * state. Both directions run on tables: Answer looks a name up in kQueries and builds the reply
 * from the field its row points to, while FindWrite yields a row of kWrites that goes back into
 * Apply together with what arrived behind the header. No port data is kept between calls, so a
 * later query sees a write only through the Json passed in. That Json must have its fields present
 * and of the right type, as CompletePort leaves them.
 */
#include "sim_printer.h"

#include <array>

#include "crc32.h"

namespace zirori::sim {

namespace {

// Reply payloads end at kMaxPayload bytes: the frame must fit the library's buffer.
std::string Clipped(std::string text) {
  if (text.size() > kMaxPayload) text.resize(kMaxPayload);
  return text;
}

std::string NumberText(int64_t value) { return std::to_string(value); }

// Queries, each answered from one field of the state.
enum class Reply { kStatus, kNumber, kColorOffset, kText, kRfidReserve };
struct Query {
  const char* name;
  Reply reply;
  const char* pointer;  // the field the reply comes from
  const char* prefix;   // what stands before the number or text
};
// Names are compared whole, so the two spaces inside "PINFO  PQTY" belong to the name. Each
// pointer must lead to a field whose type suits the Reply beside it, because Answer reads it with
// at() and get() and makes no check of its own.
const Query kQueries[] = {
    {"PSTATUS", Reply::kStatus, "/status", ""},
    {"PINFO  PQTY", Reply::kNumber, "/numbers/PQTY", "PQTY"},
    {"PMNT_RDCOUNTER_LIFE", Reply::kNumber, "/numbers/CL", "CL"},
    {"PMNT_RDCOUNTER_A", Reply::kNumber, "/numbers/CA", "CA"},
    {"PMNT_RDCOUNTER_B", Reply::kNumber, "/numbers/CB", "CB"},
    {"PMNT_RDCOUNTER_MATTE", Reply::kNumber, "/numbers/CMAT", "CMAT"},
    {"PMNT_RDCOUNTER_M", Reply::kNumber, "/numbers/CM", "CM"},
    {"PMNT_RDCOUNTER_P", Reply::kNumber, "/numbers/CP", "CP"},
    {"PINFO  RESOLUTION_H", Reply::kNumber, "/numbers/RH", "RH"},
    {"PINFO  RESOLUTION_V", Reply::kNumber, "/numbers/RV", "RV"},
    {"PINFO  FREE_PBUFFER", Reply::kNumber, "/numbers/FPB", "FPB"},
    {"PINFO  MQTY", Reply::kNumber, "/numbers/MQTY", "MQTY"},
    {"PMNT_RDMEDIA_ID_SET", Reply::kNumber, "/numbers/MDID", "MDID"},
    {"PINFO  MQTY_DEFAULT", Reply::kNumber, "/numbers/MDEF", "MDEF"},
    {"PINFO  MCOLOR", Reply::kColorOffset, "/color_offset", "MC"},
    {"PINFO  FVER", Reply::kText, "/texts/FVER", ""},
    {"PINFO  SENSOR", Reply::kText, "/texts/SENSOR", ""},
    {"PINFO  MEDIA", Reply::kText, "/texts/MEDIA", "ME"},
    {"PINFO  MLOT", Reply::kText, "/texts/MLOT", ""},
    {"PINFO  SERIAL_NUMBER", Reply::kText, "/texts/SERIAL_NUMBER", ""},
    {"PINFO  MEDIA_CLASS_RFID", Reply::kText, "/texts/MEDIA_CLASS_RFID", ""},
    {"PINFO  RFID_RESV_DATA", Reply::kRfidReserve, "/rfid_reserve_data", ""},
    {"PTBL_RDVersion", Reply::kText, "/color_table/version", ""},
    {"PTBL_RDQND300_Version", Reply::kText, "/color_table/version_300", ""},
    {"PTBL_RDQND600_Version", Reply::kText, "/color_table/version_600", ""},
    {"PMNT_RDCTRLD_CHKSUM", Reply::kText, "/color_table/checksum", ""},
    {"PTBL_RDQND300_Checksum", Reply::kText, "/color_table/checksum_300", ""},
    {"PTBL_RDQND600_Checksum", Reply::kText, "/color_table/checksum_600", ""},
};

// Eight digits keep the value at 99999999 or less, so the stoul and stoll calls that follow cannot
// overflow, and they never meet a sign, a space or an empty string.
bool IsDecimalField(const std::string& bytes) {
  if (bytes.size() != 8) return false;
  for (char c : bytes) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Outcome Failed(std::string error) { return Outcome{false, std::move(error)}; }

}  // namespace

enum class Effect { kClearCounter, kSetNumber, kFirmwareMode, kColorClear, kFirmwareImage, kColorTable, kColorVersion };

// Stands outside the unnamed namespaces because the header declares it as a type of zirori::sim;
// inside one it would be a different type.
struct WriteCommand {
  const char* name;
  int64_t fixed_payload;  // -1: any size
  Effect effect;
  const char* pointer;  // the field a number is written to
};

namespace {

// Apply does not read the size column, which callers get through FixedPayload. The 4 and the 8s
// must therefore agree with the lengths that Apply checks in the payload itself.
const WriteCommand kWrites[] = {
    {"PMNT_WTCOUNTER_CLEAR", 4, Effect::kClearCounter, nullptr},
    {"PMNT_WTCOUNTERP_SET", 8, Effect::kSetNumber, "/numbers/CP"},
    {"PCNTRL CUTTER", 8, Effect::kSetNumber, "/cutter_mode"},
    {"PCNTRL RETENTION", 8, Effect::kSetNumber, "/retention_mode"},
    {"PFW_UPDFLASH_REWRITE", 0, Effect::kFirmwareMode, nullptr},
    {"PTBL_CL", 0, Effect::kColorClear, nullptr},
    {"PFW_UPDFLASH_PROGRAM", -1, Effect::kFirmwareImage, nullptr},
    {"PTBL_WTCTRLD_UPDATE_QN", -1, Effect::kColorTable, nullptr},
    {"PTBL_WTVersion", -1, Effect::kColorVersion, nullptr},
};

// The counters that a clear names by their reply tags.
const std::array<const char*, 3> kClearableCounters = {"CA", "CB", "CM"};

// The text of a version block: its bytes up to the first NUL, without the
// spaces that fill it.
std::string VersionText(const std::string& block) {
  // Without a NUL, find returns npos and substr takes the whole block. "CT-2.10", three spaces, a
  // NUL and more bytes come out as "CT-2.10".
  std::string text = block.substr(0, block.find('\0'));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return Clipped(text);
}

}  // namespace



// Every failure returns before `reply` is written, so its old content survives a refused query.
Outcome Answer(const Json& port, const std::string& name, const std::string& payload, std::string* reply) {
  const Query* query = nullptr;
  for (const Query& candidate : kQueries) {
    if (name == candidate.name) query = &candidate;
  }
  if (query == nullptr) return Failed("unknown query \"" + name + "\"");
  if (query->reply != Reply::kRfidReserve && !payload.empty()) {
    return Failed("the query " + name + " takes no payload");
  }
  const Json& value = port.at(Json::json_pointer(query->pointer));
  switch (query->reply) {
    // Firmware-update mode hides the status: with firmware_state 1 the reply is "FU1", whatever
    // /status holds.
    case Reply::kStatus:
      *reply = port.at("firmware_mode").get<bool>() ? "FU" + NumberText(port.at("firmware_state").get<int64_t>())
                                                 : NumberText(value.get<int64_t>());
      break;
    // A CA counter of 312 is answered as "CA312", with no padding.
    case Reply::kNumber:
      *reply = query->prefix + NumberText(value.get<int64_t>());
      break;
    case Reply::kColorOffset:
      *reply = query->prefix;
      // The numbers go out as raw bytes, not as digits: 0, 0, 1, 44 become 00 00 01 2C.
      // CompletePort holds each to 0..255, so the cast loses nothing.
      for (const Json& byte : value) reply->push_back(static_cast<char>(byte.get<int>()));
      break;
    case Reply::kText:
      *reply = Clipped(query->prefix + TextBytes(value));
      break;
    case Reply::kRfidReserve: {
      if (!IsDecimalField(payload)) return Failed("the query " + name + " takes an 8-digit block number");
      // Blocks count from 0. With two entries stored, "00000001" yields the second, while
      // "00000002" succeeds with an empty reply.
      const std::size_t block = std::stoul(payload);
      *reply = block < value.size() ? Clipped(TextBytes(value[block])) : std::string();
      break;
    }
  }
  return Outcome{};
}

// The array is built on the first call and lives until the program ends, so callers may keep the
// pointer. It follows the order of kQueries.
const char* const* QueryNames(std::size_t* count) {
  static const auto names = [] {
    std::array<const char*, sizeof kQueries / sizeof kQueries[0]> all{};
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = kQueries[i].name;
    return all;
  }();
  *count = names.size();
  return names.data();
}

// The result points into the static table, so it stays valid while the pieces of a payload are
// still arriving; nullptr means the name is unknown.
const WriteCommand* FindWrite(const std::string& name) {
  for (const WriteCommand& command : kWrites) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

int64_t FixedPayload(const WriteCommand& command) { return command.fixed_payload; }

// Each effect checks its payload before it touches `port`, so a failed command leaves the state as
// it was.
Outcome Apply(Json& port, const WriteCommand& command, const Payload& payload) {
  switch (command.effect) {
    case Effect::kClearCounter: {
      const std::string& bytes = payload.head;
      // The length is tested first because the indexing after it relies on four bytes. "CA", CR,
      // NUL clears numbers.CA.
      if (bytes.size() != 4 || bytes[2] != '\r' || bytes[3] != '\0') {
        return Failed("a counter clear takes two letters, CR and NUL");
      }
      const std::string tag = bytes.substr(0, 2);
      for (const char* counter : kClearableCounters) {
        if (tag == counter) {
          port["numbers"][tag] = 0;
          return Outcome{};
        }
      }
      return Failed("no counter \"" + tag + "\" can be cleared");
    }
    case Effect::kSetNumber:
      if (!IsDecimalField(payload.head)) return Failed(std::string(command.name) + " takes an 8-digit number");
      // stoll reads base 10, so leading zeros are harmless: "00000012" stores 12.
      port[Json::json_pointer(command.pointer)] = std::stoll(payload.head);
      return Outcome{};
    case Effect::kFirmwareMode:
      port["firmware_mode"] = true;
      return Outcome{};
    case Effect::kColorClear: {
      Json& table = port["color_table"];
      table["size"] = 0;
      for (const char* key : {"checksum", "checksum_300", "checksum_600"}) table[key] = wire::Crc32Text(0);
      for (const char* key : {"version", "version_300", "version_600"}) table[key] = "";
      return Outcome{};
    }
    case Effect::kFirmwareImage:
      port["firmware_image"]["size"] = payload.size;
      port["firmware_image"]["checksum"] = wire::Crc32Text(payload.crc);
      // A complete image ends firmware-update mode: the printer restarts on it.
      if (payload.size > 0) port["firmware_mode"] = false;
      return Outcome{};
    case Effect::kColorTable: {
      Json& table = port["color_table"];
      table["size"] = payload.size;
      // One payload stands for all three tables, so their checksums become equal.
      for (const char* key : {"checksum", "checksum_300", "checksum_600"}) table[key] = wire::Crc32Text(payload.crc);
      return Outcome{};
    }
    case Effect::kColorVersion: {
      // The text is clipped before it is stored; a cut inside a UTF-8 character leaves bytes that
      // StoredText then keeps as hex.
      const Json text = StoredText(VersionText(payload.head));
      for (const char* key : {"version", "version_300", "version_600"}) port["color_table"][key] = text;
      return Outcome{};
    }
  }
  return Failed("unknown effect");
}

}  // namespace zirori::sim
