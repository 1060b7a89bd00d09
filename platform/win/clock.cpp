#include <windows.h>

#include "platform/clock.h"

namespace zirori::platform {

std::tm UtcParts(std::time_t seconds) {
  std::tm parts{};
  gmtime_s(&parts, &seconds);
  return parts;
}

void SleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace zirori::platform
