/*
 * Converts times to UTC and sleeps on POSIX calls.
 */
#include <errno.h>
#include <time.h>

#include "platform/clock.h"

namespace zirori::platform {

std::tm UtcParts(std::time_t seconds) {
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return parts;
}

void SleepMilliseconds(uint32_t milliseconds) {
  // 2500 ms becomes 2 s and 500000000 ns.
  timespec rest{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep stores the unslept time.
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

}  // namespace zirori::platform
