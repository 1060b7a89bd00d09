/*
 * Turns the command reader's steps into log entries, writes an entry as one line of text and reads
 * such a line back. EntryOf keeps the fields that belong to the step's kind, LogLine prints them
 * with the escaped name last, and ParseLogLine splits the line at single spaces. Writer and parser
 * share the word tables and the Printable test but spell out the field order separately, so a
 * change to one needs the same change in the other.
 */
#include "printer_log.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "crc32.h"

namespace zirori::printer {

namespace {

struct Word {
  LogEntry::Kind kind;
  const char* text;
};
constexpr Word kKinds[] = {
    {LogEntry::Kind::kReceived, "received"}, {LogEntry::Kind::kDropped, "dropped"}, {LogEntry::Kind::kSkipped, "skipped"}};

struct Reason {
  DropReason reason;
  const char* text;
};
constexpr Reason kReasons[] = {{DropReason::kConnectionEnded, "connection-ended"}, {DropReason::kNewHead, "new-head"}};

// The fields ahead of the name, per kind.
std::size_t FieldCount(LogEntry::Kind kind) {
  return kind == LogEntry::Kind::kReceived ? 2 : kind == LogEntry::Kind::kDropped ? 3 : 1;
}

// A space counts as printable, so a name may contain spaces; that is why it must stay the last
// field. The backslash is excluded because it starts an escape.
bool Printable(unsigned char c) { return c >= ' ' && c <= '~' && c != '\\'; }

std::string Escape(const std::string& name) {
  std::string text;
  for (const char c : name) {
    if (Printable(static_cast<unsigned char>(c))) {
      text += c;
    } else {
      char code[5];
      // Without the cast to unsigned char, a byte such as 0xE9 could be sign-extended and print as
      // more than two digits.
      std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
      text += code;
    }
  }
  return text;
}

bool Number(const std::string& text, int base, uint64_t* value) {
  const char* end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data(), end, *value, base);
  // The whole text must be digits of the base: from_chars stops at the first other character, and
  // a value too large for 64 bits sets an error.
  return !text.empty() && text[0] != '+' && parsed.ec == std::errc() && parsed.ptr == end;
}

bool Unescape(const std::string& text, std::string* name) {
  name->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (Printable(c)) {
      *name += text[i];
      continue;
    }
    uint64_t code = 0;
    // An escape takes four characters, so "\x5C" gives one backslash; a raw byte outside the
    // printable range is refused.
    if (c != '\\' || i + 4 > text.size() || text[i + 1] != 'x' || !Number(text.substr(i + 2, 2), 16, &code)) return false;
    *name += static_cast<char>(code);
    i += 3;
  }
  return true;
}

}  // namespace

// Compares all fields, even those the kind does not use, so these must keep their defaults for a
// parsed entry to equal the one written.
bool LogEntry::operator==(const LogEntry& other) const {
  return kind == other.kind && line == other.line && name == other.name && length == other.length &&
         announced == other.announced && crc == other.crc && reason == other.reason;
}

bool EntryOf(const Step& step, const std::string& line, LogEntry* entry) {
  // Only a write's last piece carries the payload's length and CRC.
  if (step.kind == Step::Kind::kWrite && !step.last) return false;
  LogEntry made;
  made.line = line;
  made.length = step.length;
  switch (step.kind) {
    case Step::Kind::kQuery:
    case Step::Kind::kWrite:
      made.kind = LogEntry::Kind::kReceived;
      made.name = step.name;
      made.crc = step.crc;
      break;
    case Step::Kind::kDropped:
      made.kind = LogEntry::Kind::kDropped;
      made.name = step.name;
      made.announced = step.announced;
      made.reason = step.reason;
      break;
    case Step::Kind::kSkipped:
      made.kind = LogEntry::Kind::kSkipped;
      break;
  }
  *entry = std::move(made);
  return true;
}

std::string LogLine(const LogEntry& entry) {
  std::string text;
  for (const Word& word : kKinds) {
    if (word.kind == entry.kind) text = word.text;
  }
  text += " " + entry.line + " ";
  switch (entry.kind) {
    case LogEntry::Kind::kReceived:
      text += std::to_string(entry.length) + " " + wire::Crc32Text(entry.crc);
      break;
    case LogEntry::Kind::kDropped:
      for (const Reason& reason : kReasons) {
        if (reason.reason == entry.reason) text += reason.text;
      }
      text += " " + std::to_string(entry.length) + " " + (entry.announced < 0 ? "-" : std::to_string(entry.announced));
      break;
    case LogEntry::Kind::kSkipped:
      return text + std::to_string(entry.length);
  }
  // An empty name leaves no trailing space, which the parser would refuse.
  return entry.name.empty() ? text : text + " " + Escape(entry.name);
}

bool ParseLogLine(const std::string& text, LogEntry* entry) {
  std::size_t at = 0;
  LogEntry parsed;
  const auto next = [&](std::string* field) {
    if (at > text.size()) return false;
    const std::size_t end = std::min(text.find(' ', at), text.size());
    *field = text.substr(at, end - at);
    // After the last field this is one past the text's size, while a trailing space leaves it
    // equal to the size. "skipped pty 5" has 13 characters and ends with 14 here.
    at = end + 1;
    return !field->empty();
  };
  std::string word, line;
  if (!next(&word) || !next(&line) || (line != "pty" && line != "tcp")) return false;
  bool known = false;
  for (const Word& kind : kKinds) {
    if (word == kind.text) {
      parsed.kind = kind.kind;
      known = true;
    }
  }
  if (!known) return false;
  parsed.line = line;
  std::vector<std::string> values(FieldCount(parsed.kind));
  for (std::string& value : values) {
    if (!next(&value)) return false;
  }
  uint64_t number = 0;
  switch (parsed.kind) {
    case LogEntry::Kind::kReceived:
      // Exactly 8 hex digits, so the number fits the 32-bit CRC.
      if (!Number(values[0], 10, &parsed.length) || values[1].size() != 8 || !Number(values[1], 16, &number)) return false;
      parsed.crc = static_cast<uint32_t>(number);
      break;
    case LogEntry::Kind::kDropped:
      known = false;
      for (const Reason& reason : kReasons) {
        if (values[0] == reason.text) {
          parsed.reason = reason.reason;
          known = true;
        }
      }
      if (!known || !Number(values[1], 10, &parsed.length)) return false;
      if (values[2] != "-") {
        // The limit keeps the cast from turning negative, since a negative value stands for "-".
        if (!Number(values[2], 10, &number) || number > INT64_MAX) return false;
        parsed.announced = static_cast<int64_t>(number);
      }
      break;
    case LogEntry::Kind::kSkipped:
      // A skipped line has no name, so nothing may follow the count, not even a space.
      if (!Number(values[0], 10, &parsed.length) || at <= text.size()) return false;
      break;
  }
  // The name is the rest of the line; an empty one is written as no field.
  if (at <= text.size() && (at == text.size() || !Unescape(text.substr(at), &parsed.name))) return false;
  *entry = std::move(parsed);
  return true;
}

}  // namespace zirori::printer
