/*
 * Reads number settings strictly: digits alone, without sign, space or unit, then a range check. A
 * refusal leaves `value` as it was.
 */
#include "settings.h"

#include "platform/environment.h"

namespace zirori::settings {

bool ParseNumber(const NumberSetting& setting, const std::string& text, int64_t* value, std::string* error) {
  if (text.empty()) {
    *value = setting.fallback;
    return true;
  }
  int64_t parsed = 0;
  bool ok = true;
  std::size_t digits = 0;  // past leading zeros; 18 cannot overflow, and every bound is below 10^18
  for (char c : text) {
    ok = ok && c >= '0' && c <= '9';
    if (!ok) break;
    // Counting starts at the first nonzero digit, so "0005000" counts four digits and gives 5000,
    // however many zeros lead.
    if (parsed > 0 || c != '0') ++digits;
    ok = digits <= 18;
    if (ok) parsed = parsed * 10 + (c - '0');
  }
  // The message repeats the text as given, since an overlong number has no usable parsed value.
  if (!ok || parsed < setting.min || parsed > setting.max) {
    *error = std::string(setting.name) + "=" + text + " is refused: a whole number of " + setting.unit + " from " +
             std::to_string(setting.min) + " to " + std::to_string(setting.max) + " is needed";
    return false;
  }
  *value = parsed;
  return true;
}

bool ReadNumber(const NumberSetting& setting, int64_t* value, std::string* error) {
  return ParseNumber(setting, platform::EnvironmentValue(setting.name), value, error);
}

}  // namespace zirori::settings
