// The ZIRORI_ settings that hold a number, in one table, read by one routine:
// unset or empty gives the default; anything but a whole decimal number
// within the setting's bounds is refused with the setting's name and value,
// before anything is sent. Shared by the transports and the tools.
#pragma once

#include <cstdint>
#include <string>

namespace zirori::settings {

struct NumberSetting {
  const char* name;
  int64_t min;
  int64_t max;
  int64_t fallback;  // when unset or empty
  const char* unit;  // as the refusal names it
};

// The bound on each connect, write and read of the device transport, and the
// transport's timeout that the tool's service waits for.
inline constexpr NumberSetting kTimeoutMs{"ZIRORI_TIMEOUT_MS", 1, 600000, 5000, "milliseconds"};
// The deadline of one port's scrape in `zirori metrics` and `zirori serve`:
// no query begins after it. Below Prometheus's usual scrape timeout of 10 s
// by the default timeout: an exchange under way is not cut short.
inline constexpr NumberSetting kScrapeDeadlineMs{"ZIRORI_SCRAPE_DEADLINE_MS", 100, 3600000, 4000, "milliseconds"};
// How long the simulated printer waits for its state file's lock (0: not at all).
inline constexpr NumberSetting kSimLockTimeoutMs{"ZIRORI_SIM_LOCK_TIMEOUT_MS", 0, 3600000, 30000, "milliseconds"};

// Parses `text` as `setting`'s value: "" gives its default. False with
// `error` ("ZIRORI_TIMEOUT_MS=abc is refused: a whole number of milliseconds
// from 1 to 600000 is needed") when it is no such number.
bool ParseNumber(const NumberSetting& setting, const std::string& text, int64_t* value, std::string* error);

// The same, from the environment.
bool ReadNumber(const NumberSetting& setting, int64_t* value, std::string* error);

}  // namespace zirori::settings
