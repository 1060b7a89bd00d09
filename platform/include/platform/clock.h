// Time: calendar time in UTC and sleeping.
#pragma once

#include <cstdint>
#include <ctime>

namespace zirori::platform {

// `seconds` as UTC calendar time.
std::tm UtcParts(std::time_t seconds);
// Sleeps the whole time, also when a signal interrupts the sleep.
void SleepMilliseconds(uint32_t milliseconds);

}  // namespace zirori::platform
