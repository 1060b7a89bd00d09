/*
 * Turns printer commands into reads and changes of a port's JSON state, driven by tables of
 * fields, queries and writes. A port passes through CompletePort first, which fills gaps from the
 * default and checks types and ranges; Answer and Apply rely on that and read fields without
 * checking them again. A write is looked up with FindWrite, its announced size is held against
 * FixedPayload, and Apply runs once the payload is complete, its checksum built up piece by piece
 * with Crc32. The state belongs to the caller, and the tables and default kept here are constant.
 */
#include "sim_printer.h"

#include <array>
#include <cstdio>

namespace zirori::sim {

namespace {

// Also the source of values for fields that a state file lacks, so each pointer in kFields must
// exist here.
Json ParseDefault() {
  return Json::parse(R"({
    "status": 0,
    "firmware_mode": false,
    "firmware_state": 1,
    "numbers": {
      "PQTY": 1520, "CL": 48210, "CA": 312, "CB": 97, "CMAT": 40, "CM": 12, "CP": 0,
      "RH": 300, "RV": 300, "FPB": 4194304, "MQTY": 380, "MDID": 3, "MDEF": 400
    },
    "color_offset": [0, 0, 1, 44],
    "texts": {
      "FVER": "ZR-1.20.3",
      "SENSOR": "HEAD 41C; RIBBON OK; PAPER OK; COVER CLOSED",
      "MEDIA": "6x8 GLOSSY",
      "MLOT": "LOT2024-1107-A",
      "SERIAL_NUMBER": "ZR0000123",
      "MEDIA_CLASS_RFID": "CLASS-A"
    },
    "rfid_reserve_data": ["RSV0-0000", "RSV1-0000"],
    "color_table": {
      "size": 65536,
      "checksum": "5A3C91E0", "checksum_300": "5A3C91E0", "checksum_600": "5A3C91E0",
      "version": "CT-2.10", "version_300": "CT-2.10", "version_600": "CT-2.10"
    },
    "firmware_image": {"size": 0, "checksum": "00000000"},
    "cutter_mode": 0,
    "retention_mode": 0,
    "exchanges": 0,
    "faults": {"offline": false, "fail_after": null, "delay_ms": 0, "timeout_ms": 5000, "malformed": false}
  })");
}

// Parsed once, on first use; later calls share the same constant object.
const Json& Default() {
  static const Json printer = ParseDefault();
  return printer;
}

// The shape of a port's state, walked by one routine that fills in and checks.
enum class Kind { kInteger, kIntegerOrNull, kBoolean, kText, kTexts, kFourBytes };
// One checked value, addressed by a JSON pointer from the port's root. The bounds matter to the
// integer kinds only, and left out they allow the whole int64_t range.
struct Field {
  const char* pointer;
  Kind kind;
  int64_t minimum = INT64_MIN;
  int64_t maximum = INT64_MAX;
};
// Ten minutes. The bound also lets the engine narrow a wait to uint32_t without loss.
constexpr int64_t kMaxMilliseconds = 600000;
const Field kFields[] = {
    {"/status", Kind::kInteger},
    {"/firmware_mode", Kind::kBoolean},
    {"/firmware_state", Kind::kInteger},
    {"/numbers/PQTY", Kind::kInteger},
    {"/numbers/CL", Kind::kInteger},
    {"/numbers/CA", Kind::kInteger},
    {"/numbers/CB", Kind::kInteger},
    {"/numbers/CMAT", Kind::kInteger},
    {"/numbers/CM", Kind::kInteger},
    {"/numbers/CP", Kind::kInteger},
    {"/numbers/RH", Kind::kInteger},
    {"/numbers/RV", Kind::kInteger},
    {"/numbers/FPB", Kind::kInteger},
    {"/numbers/MQTY", Kind::kInteger},
    {"/numbers/MDID", Kind::kInteger},
    {"/numbers/MDEF", Kind::kInteger},
    {"/color_offset", Kind::kFourBytes},
    {"/texts/FVER", Kind::kText},
    {"/texts/SENSOR", Kind::kText},
    {"/texts/MEDIA", Kind::kText},
    {"/texts/MLOT", Kind::kText},
    {"/texts/SERIAL_NUMBER", Kind::kText},
    {"/texts/MEDIA_CLASS_RFID", Kind::kText},
    {"/rfid_reserve_data", Kind::kTexts},
    {"/color_table/size", Kind::kInteger, 0},
    {"/color_table/checksum", Kind::kText},
    {"/color_table/checksum_300", Kind::kText},
    {"/color_table/checksum_600", Kind::kText},
    {"/color_table/version", Kind::kText},
    {"/color_table/version_300", Kind::kText},
    {"/color_table/version_600", Kind::kText},
    {"/firmware_image/size", Kind::kInteger, 0},
    {"/firmware_image/checksum", Kind::kText},
    {"/cutter_mode", Kind::kInteger},
    {"/retention_mode", Kind::kInteger},
    {"/exchanges", Kind::kInteger, 0},
    {"/faults/offline", Kind::kBoolean},
    {"/faults/fail_after", Kind::kIntegerOrNull, 0},
    {"/faults/delay_ms", Kind::kInteger, 0, kMaxMilliseconds},
    {"/faults/timeout_ms", Kind::kInteger, 0, kMaxMilliseconds},
    {"/faults/malformed", Kind::kBoolean},
};

bool InRange(const Json& value, const Field& field) {
  // Floating-point numbers are refused even when whole, such as 5.0.
  if (!value.is_number_integer()) return false;
  if (value.is_number_unsigned()) {
    // The JSON library stores parsed non-negative integers as unsigned. One above INT64_MAX would
    // turn negative in the int64_t conversion, so it is ruled out first. The minimum needs no test
    // here, as the fields in use have one of 0 or below.
    return value.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX) && value.get<int64_t>() <= field.maximum;
  }
  const int64_t v = value.get<int64_t>();
  return v >= field.minimum && v <= field.maximum;
}

// An empty string when `value` fits `field`, else what it should be.
std::string Check(const Json& value, const Field& field) {
  switch (field.kind) {
    case Kind::kInteger:
      if (InRange(value, field)) return "";
      if (field.minimum == INT64_MIN) return "an integer";
      if (field.maximum == INT64_MAX) return "an integer of " + std::to_string(field.minimum) + " or more";
      return "an integer from " + std::to_string(field.minimum) + " to " + std::to_string(field.maximum);
    case Kind::kIntegerOrNull:
      // The text is fixed rather than built from the bounds; it fits the one field of this kind,
      // /faults/fail_after, whose minimum is 0.
      return value.is_null() || InRange(value, field) ? "" : "null or an integer of 0 or more";
    case Kind::kBoolean:
      return value.is_boolean() ? "" : "true or false";
    case Kind::kText:
      return value.is_string() ? "" : "a string";
    case Kind::kTexts:
      if (value.is_array()) {
        bool all = true;
        for (const Json& item : value) all = all && item.is_string();
        if (all) return "";
      }
      return "an array of strings";
    case Kind::kFourBytes:
      if (value.is_array() && value.size() == 4) {
        bool all = true;
        // Each item goes through the integer check with bounds 0 and 255, so -1, 256 and 1.5 are
        // refused. Answer depends on this when it sends each item as one byte.
        for (const Json& item : value) all = all && Check(item, Field{"", Kind::kInteger, 0, 255}).empty();
        if (all) return "";
      }
      return "an array of four integers from 0 to 255";
  }
  // A non-empty text means a mismatch to the caller, so a kind without a case above is refused,
  // not accepted.
  return "valid";
}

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
// Names are compared exactly, double spaces included. Each pointer must name a field in kFields
// whose kind suits the reply, or reading it in Answer throws. The prefix is used for numbers,
// texts and the color offset; the other two replies ignore it.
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

// Exactly eight digits, with no sign or space, so the value is at most 99999999 and the
// conversions after this check cannot overflow or throw.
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

// Outside the unnamed namespace because the engine holds pointers to this type between calls.
struct WriteCommand {
  const char* name;
  int64_t fixed_payload;  // -1: any size
  Effect effect;
  const char* pointer;  // the field a number is written to
};

namespace {

// Entries have static storage, so a pointer from FindWrite stays valid while the pieces of a
// command arrive. Only kSetNumber uses the pointer column.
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
  // Without a NUL the whole block is taken. For example "CT-2.11", three spaces, a NUL and further
  // bytes give "CT-2.11"; spaces inside the text stay.
  std::string text = block.substr(0, block.find('\0'));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return Clipped(text);
}

}  // namespace

Json DefaultPort() { return Default(); }

// Works on `port` in place and stops at the first misfit, so after an error some gaps may already
// be filled. Fields that kFields does not list are left as they are.
std::string CompletePort(Json& port, const std::string& where) {
  if (!port.is_object()) return where + " must be an object";
  try {
    for (const Field& field : kFields) {
      const Json::json_pointer pointer(field.pointer);
      const std::string parent = pointer.parent_pointer().to_string();
      // Tested before the field is touched: with "faults" set to 5, indexing into it would throw,
      // and the message would not name the parent plainly.
      if (!parent.empty() && port.contains(pointer.parent_pointer()) && !port[pointer.parent_pointer()].is_object()) {
        return where + parent + " must be an object";
      }
      if (!port.contains(pointer)) {
        // Creates missing parent objects as well, so an empty object grows into a complete default
        // port. A field present as null is not a gap and goes to Check.
        port[pointer] = Default().at(pointer);
        continue;
      }
      const std::string expected = Check(port[pointer], field);
      if (!expected.empty()) return where + field.pointer + " must be " + expected;
    }
  } catch (const Json::exception& e) {
    return where + ": " + e.what();
  }
  return "";
}

// Expects a port that CompletePort has accepted. `reply` is written only on success.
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
    // With the default values this gives "0", or "FU1" in firmware mode, where the status field is
    // not used.
    case Reply::kStatus:
      *reply = port.at("firmware_mode").get<bool>() ? "FU" + NumberText(port.at("firmware_state").get<int64_t>())
                                                 : NumberText(value.get<int64_t>());
      break;
    case Reply::kNumber:
      *reply = query->prefix + NumberText(value.get<int64_t>());
      break;
    case Reply::kColorOffset:
      *reply = query->prefix;
      // Raw bytes, not digits: the default [0, 0, 1, 44] gives "MC" and the bytes 00 00 01 2C. The
      // reply can thus contain NULs, and its length must come from the string.
      for (const Json& byte : value) reply->push_back(static_cast<char>(byte.get<int>()));
      break;
    case Reply::kText:
      *reply = Clipped(query->prefix + value.get<std::string>());
      break;
    case Reply::kRfidReserve: {
      if (!IsDecimalField(payload)) return Failed("the query " + name + " takes an 8-digit block number");
      // Decimal despite leading zeros: "00000001" picks the second entry. A block past the end is
      // answered with an empty reply, not a failure.
      const std::size_t block = std::stoul(payload);
      *reply = block < value.size() ? Clipped(value[block].get<std::string>()) : std::string();
      break;
    }
  }
  return Outcome{};
}

const WriteCommand* FindWrite(const std::string& name) {
  for (const WriteCommand& command : kWrites) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

int64_t FixedPayload(const WriteCommand& command) { return command.fixed_payload; }

// Needs the complete payload. Failures return before the port is changed, so a refused command
// leaves the state as it was.
Outcome Apply(Json& port, const WriteCommand& command, const Payload& payload) {
  switch (command.effect) {
    case Effect::kClearCounter: {
      const std::string& bytes = payload.head;
      // The size is tested first, which makes the indexing valid. "CA", CR and NUL set /numbers/CA
      // to 0, while "CL" is refused although it is a number of the port.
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
      port[Json::json_pointer(command.pointer)] = std::stoll(payload.head);
      return Outcome{};
    case Effect::kFirmwareMode:
      // No write command sets this back to false; until it is changed by other means, status
      // queries get the "FU" reply.
      port["firmware_mode"] = true;
      return Outcome{};
    case Effect::kColorClear: {
      Json& table = port["color_table"];
      table["size"] = 0;
      // The same text as for zero bytes, since Crc32 of nothing, started from 0, is 0.
      for (const char* key : {"checksum", "checksum_300", "checksum_600"}) table[key] = ChecksumText(0);
      for (const char* key : {"version", "version_300", "version_600"}) table[key] = "";
      return Outcome{};
    }
    case Effect::kFirmwareImage:
      // Size and checksum cover the whole payload, whereas `head` may hold just its beginning, so
      // head.size() would be wrong for a large image.
      port["firmware_image"]["size"] = payload.size;
      port["firmware_image"]["checksum"] = ChecksumText(payload.crc);
      return Outcome{};
    case Effect::kColorTable: {
      // The versions stay untouched: after a clear and a new table they are empty until a version
      // block arrives.
      Json& table = port["color_table"];
      table["size"] = payload.size;
      for (const char* key : {"checksum", "checksum_300", "checksum_600"}) table[key] = ChecksumText(payload.crc);
      return Outcome{};
    }
    case Effect::kColorVersion: {
      const std::string text = VersionText(payload.head);
      for (const char* key : {"version", "version_300", "version_600"}) port["color_table"][key] = text;
      return Outcome{};
    }
  }
  return Failed("unknown effect");
}

// Pass 0 to start, then the previous result to go on: the inversions at both ends cancel between
// calls, so pieces give the same value as the whole. "123456789" gives CBF43926, in one call or
// several.
uint32_t Crc32(uint32_t crc, const unsigned char* bytes, std::size_t size) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> entries{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Index 128 is shifted down to 1 in seven rounds, and the eighth makes its entry EDB88320.
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[i] = c;
    }
    return entries;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::string ChecksumText(uint32_t crc) {
  // Eight hex digits and the NUL; leading zeros are kept, so 0x1A becomes "0000001A".
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc));
  return text;
}

}  // namespace zirori::sim
