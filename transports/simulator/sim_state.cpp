/*
 * Defines what a port's state may look like and brings outside text into that shape. ParseState
 * checks only the frame of the file, an object with a `ports` object; each port then goes through
 * CompletePort, which walks kFields, copies missing fields from the default printer and checks
 * those present. SetField uses the same table and the same Check for a single assignment, so both
 * ways in accept the same values. TextBytes and StoredText convert between raw bytes and the two
 * stored forms of a text, and TextBytes relies on the checks having passed.
 */
#include "sim_state.h"

#include <cstdint>

#include "hex.h"

namespace zirori::sim {

namespace {

// Every pointer in kFields needs a value here, since CompletePort copies from this object with
// at(); a field missing here would make each port that lacks it fail with the general shape
// message.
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

// Parsed once, on first use, and shared read-only from then on; callers get copies of it or of its
// parts.
const Json& Default() {
  static const Json printer = ParseDefault();
  return printer;
}

// The shape of a port's state, walked by one routine that fills in and checks.
enum class Kind { kInteger, kIntegerOrNull, kBoolean, kText, kTexts, kFourBytes };
// The extreme limits mean "no bound", and Check also uses them to choose its wording. They matter
// only to the integer kinds.
struct Field {
  const char* pointer;
  Kind kind;
  int64_t minimum = INT64_MIN;
  int64_t maximum = INT64_MAX;
};
constexpr int64_t kMaxMilliseconds = 600000;
// Lists only the fields that hold values, not the objects around them, so SetField can replace the
// rfid_reserve_data array as a whole but not "numbers". The order decides which error CompletePort
// reports first and how FieldNames lists the keys. Keys that are not listed are neither checked
// nor removed.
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

// Uses the decoder that TextBytes uses later, so what passes here can be decoded there; the bytes
// themselves are dropped.
bool IsHex(const std::string& digits) {
  std::string bytes;
  return wire::FromHex(digits, &bytes);
}

// A string, or an object of one member "hex" whose value is hex digits.
bool IsText(const Json& value) {
  if (value.is_string()) return true;
  // Exactly one member is allowed, so an object with "hex" and anything else is refused.
  // contains() must come before the const operator[] below, which requires the key to exist.
  if (!value.is_object() || value.size() != 1 || !value.contains("hex")) return false;
  const Json& digits = value["hex"];
  return digits.is_string() && IsHex(digits.get_ref<const std::string&>());
}

// Well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing beyond U+10FFFF (what a JSON text may hold).
bool IsUtf8(const std::string& bytes) {
  // Each round handles one character: the lead byte gives the number of continuation bytes and its
  // own payload bits, and each continuation byte adds six more. E2 82 AC starts with 2, grows to
  // 0x82 and ends as 0x20AC.
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t extra = 0;
    uint32_t code = 0;
    uint32_t least = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, code = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // bytes.size() - i counts the lead byte too, hence >=. For E2 82 at the very end, extra is 2
    // and two bytes remain, so the sequence is refused before bytes[i + 2] is read.
    if (extra >= bytes.size() - i) return false;  // the sequence runs past the end
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // `least` is the smallest code that needs this length, which catches overlong forms: C0 80
    // decodes to 0, below 0x80. A lead byte such as F5 passes the mask above and is stopped here
    // by the upper limit.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

bool InRange(const Json& value, const Field& field) {
  if (!value.is_number_integer()) return false;
  // The parser stores non-negative integers as unsigned. The first comparison must come before
  // get<int64_t>(), as 9223372036854775808 would wrap to a negative number and slip under the
  // maximum. The minimum is left out because none in use is above 0; a field with a larger minimum
  // would need it tested here too.
  if (value.is_number_unsigned()) {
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
      // The wording is fixed, so it fits only a field with minimum 0 and no maximum, as
      // faults.fail_after has.
      return value.is_null() || InRange(value, field) ? "" : "null or an integer of 0 or more";
    case Kind::kBoolean:
      return value.is_boolean() ? "" : "true or false";
    case Kind::kText:
      return IsText(value) ? "" : "a string, or {\"hex\": \"...\"} with two hexadecimal digits a byte";
    case Kind::kTexts:
      if (value.is_array()) {
        bool all = true;
        for (const Json& item : value) all = all && IsText(item);
        if (all) return "";
      }
      return "an array of strings (or hex objects)";
    case Kind::kFourBytes:
      if (value.is_array() && value.size() == 4) {
        bool all = true;
        // Borrows the integer rule through a temporary field, so 256, -1 and 1.0 are all refused
        // as bytes.
        for (const Json& item : value) all = all && Check(item, Field{"", Kind::kInteger, 0, 255}).empty();
        if (all) return "";
      }
      return "an array of four integers from 0 to 255";
  }
  return "valid";
}

const Field* FindField(const std::string& pointer) {
  for (const Field& field : kFields) {
    if (pointer == field.pointer) return &field;
  }
  return nullptr;
}

std::string FieldNames() {
  std::string names;
  for (const Field& field : kFields) {
    // Skips the leading slash, then turns "/faults/offline" into "faults.offline", the form that
    // SetField accepts.
    std::string name = field.pointer + 1;
    for (char& c : name) {
      if (c == '/') c = '.';
    }
    names += (names.empty() ? "" : ", ") + name;
  }
  return names;
}

// Line and column of the byte at 1-based `position` of `content`.
std::string Place(const std::string& content, std::size_t position) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i + 1 < position && i < content.size(); ++i) {
    if (content[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Parses `text` as JSON nested at most kMaxStateDepth deep: false when it is
// not JSON (`error_byte` the 1-based byte at fault, 0 when unknown) or nests
// deeper (`too_deep`). The parser walks the text without recursion; what
// nests deeper is dropped as it comes, so nothing deep is ever built.
bool ParseBounded(const std::string& text, Json* value, std::size_t* error_byte, bool* too_deep) {
  *too_deep = false;
  *error_byte = 0;
  const Json::parser_callback_t within = [too_deep](int depth, Json::parse_event_t event, Json&) {
    // The outermost container starts at depth 0, so 64 levels use depths 0 to 63 and the 65th sets
    // the flag. The flag stays set, which makes the callback reject everything that follows.
    if (depth >= kMaxStateDepth && (event == Json::parse_event_t::object_start ||
                                    event == Json::parse_event_t::array_start)) {
      *too_deep = true;
    }
    return !*too_deep;
  };
  try {
    *value = Json::parse(text, within);
  } catch (const Json::parse_error& e) {
    *error_byte = e.byte;
    return false;
  } catch (const Json::exception&) {
    // Reached for errors that are not about syntax, such as a number too large for a double; they
    // carry no position, so error_byte stays 0.
    return false;
  }
  // Dropping values in the callback raises no exception, so a text that nests too deep arrives
  // here as an apparently successful parse.
  return !*too_deep;
}

}  // namespace

Json DefaultPort() { return Default(); }

// `state` may already be overwritten when an error comes back, so it is usable only after an empty
// result. The ports themselves are not looked into here.
std::string ParseState(const std::string& content, const std::string& path, Json* state) {
  if (content.size() > kMaxStateBytes) {
    return "the state file " + path + " is larger than " + std::to_string(kMaxStateBytes) +
           " bytes, the most a state file may hold";
  }
  // Covers only a file of zero bytes; one that holds just spaces or newlines goes to the parser
  // and is reported as invalid JSON.
  if (content.empty()) {
    *state = Json{{"ports", Json::object()}};
    return "";
  }
  std::size_t error_byte = 0;
  bool too_deep = false;
  if (!ParseBounded(content, state, &error_byte, &too_deep)) {
    // Tested before the position because both can apply: the parser reads on after the depth limit
    // and may still meet a syntax error.
    if (too_deep) {
      return "the state file " + path + " nests arrays and objects deeper than " + std::to_string(kMaxStateDepth) +
             " levels";
    }
    if (error_byte > 0) return "the state file " + path + " is not valid JSON (at " + Place(content, error_byte) + ")";
    return "the state file " + path + " is not valid JSON";
  }
  if (!state->is_object()) return "the state file " + path + " must hold a JSON object";
  // Only a missing key is filled in. "ports": null counts as present and is refused by the next
  // check.
  if (!state->contains("ports")) (*state)["ports"] = Json::object();
  if (!(*state)["ports"].is_object()) return "the state file " + path + ": ports must be an object";
  return "";
}

// Fields are filled in as the walk goes, so after an error `port` may already hold some defaults.
std::string CompletePort(Json& port, const std::string& where) {
  if (!port.is_object()) return where + " must be an object";
  try {
    for (const Field& field : kFields) {
      const Json::json_pointer pointer(field.pointer);
      const std::string parent = pointer.parent_pointer().to_string();
      // A field at the top level has an empty parent and skips this. For "/numbers/CA" with
      // "numbers" set to a string, it names /numbers as the culprit; otherwise the assignment
      // below would throw and end in the general message.
      if (!parent.empty() && port.contains(pointer.parent_pointer()) && !port[pointer.parent_pointer()].is_object()) {
        return where + parent + " must be an object";
      }
      if (!port.contains(pointer)) {
        // Assigning through the pointer also creates a missing parent object, so an empty port
        // grows into a full one.
        port[pointer] = Default().at(pointer);
        continue;
      }
      const std::string expected = Check(port[pointer], field);
      if (!expected.empty()) return where + field.pointer + " must be " + expected;
    }
  } catch (const Json::exception&) {
    return where + " does not have the shape of a port's state";
  }
  return "";
}

std::string SetField(Json& port, const std::string& assignment) {
  // Splits at the first '=', so the value may contain more of them. An empty value is allowed
  // here, an empty key is not.
  const std::size_t equals = assignment.find('=');
  if (equals == std::string::npos || equals == 0) {
    return "\"" + assignment + "\" is not KEY=VALUE (such as faults.offline=true or numbers.CA=5)";
  }
  const std::string key = assignment.substr(0, equals);
  const std::string text = assignment.substr(equals + 1);
  std::string pointer = "/" + key;
  for (char& c : pointer) {
    if (c == '.') c = '/';
  }
  const Field* field = FindField(pointer);
  if (field == nullptr) return "no field \"" + key + "\" in a port's state; the fields are " + FieldNames();
  Json value;
  // texts.MEDIA=5x7 is stored as typed, without quotes, and texts.MEDIA= stores an empty string. A
  // text that begins with a quote or a brace goes through the JSON parser instead.
  const bool literal = field->kind == Kind::kText && (text.empty() || (text[0] != '"' && text[0] != '{'));
  if (literal) {
    // The JSON library throws when it writes out a string that is not UTF-8, so such bytes are
    // turned away before they enter the state.
    if (!IsUtf8(text)) return key + " must be UTF-8 text, or {\"hex\": \"...\"} for other bytes";
    value = text;
  } else {
    std::size_t error_byte = 0;
    bool too_deep = false;
    if (!ParseBounded(text, &value, &error_byte, &too_deep)) {
      return "the value of " + key + " is not " + Check(Json(), *field) + ": " + text;
    }
  }
  // Runs before the port is touched, so a refused value changes nothing. numbers.CA=5.0 parses
  // well but is refused here, because it is not an integer.
  const std::string expected = Check(value, *field);
  if (!expected.empty()) return key + " must be " + expected + ", not " + text;
  try {
    port[Json::json_pointer(pointer)] = value;
  } catch (const Json::exception&) {
    return "the port's state has no place for " + key;
  }
  return "";
}

// Needs a value that IsText accepts; at() throws for an object without "hex".
std::string TextBytes(const Json& text) {
  if (text.is_string()) return text.get<std::string>();
  std::string bytes;
  wire::FromHex(text.at("hex").get_ref<const std::string&>(), &bytes);  // checked when the state was read
  return bytes;
}

// The reverse of TextBytes: either form gives the same bytes back. Text that is UTF-8 stays
// readable in the file, and a lone FF byte becomes a hex object.
Json StoredText(const std::string& bytes) {
  if (IsUtf8(bytes)) return bytes;
  return Json{{"hex", wire::Hex(bytes)}};
}

}  // namespace zirori::sim
