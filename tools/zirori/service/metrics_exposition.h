// The Prometheus text exposition format (version 0.0.4) of the values that
// one scrape read from each port. Pure text handling: no library calls, so
// that tests can feed it any value and any text a printer might send.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zirori::tool::metrics {

// What one scrape of one port read. A value whose query failed, or that was
// not asked for, is absent: the output leaves it out instead of writing the
// library's failure value.
struct PortSnapshot {
  std::string port;
  bool status_known = true;    // false: the status query has not answered or failed yet (zirori_up is left out)
  bool up = false;             // the status query worked
  bool busy = false;           // another process held the printer: the values are the last ones read
  int32_t status_code = 0;     // when up
  std::string status_class;    // when up: "Class1" ... "ClassFU"
  std::string printer_state;   // when up: "1100", "FU101"
  // Keyed "group.key" as in the report's JSON: "counters.life", "media.media_counter".
  std::map<std::string, int64_t> numbers;
  std::map<std::string, std::string> texts;  // "identity.serial_number", ...
  double duration_seconds = 0;
  int exchange_failures = 0;   // queries of this scrape that reported failure
  int not_answered = 0;        // queries left out until their next try: the printer did not answer them
  std::optional<double> age_seconds;  // the service's cached scrapes: how old it is
};

// The exposition of every port: each metric family once, with its HELP and
// TYPE lines, then one sample per port that has the value.
std::string RenderExposition(const std::vector<PortSnapshot>& ports);

// A label value as the format requires it: backslash and double quote
// escaped; control characters (line feed among them, C1 too) and bytes
// that are not UTF-8 replaced by U+FFFD (the format is UTF-8).
std::string EscapeLabelValue(std::string_view text);

// Text as valid UTF-8: every byte that is not part of a well-formed sequence
// becomes U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace zirori::tool::metrics
