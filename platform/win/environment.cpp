#include <windows.h>

#include "platform/environment.h"

namespace zirori::platform {

std::string EnvironmentValue(const std::string& name) {
  char value[32768];
  const DWORD n = GetEnvironmentVariableA(name.c_str(), value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

void SetEnvironmentValue(const std::string& name, const std::string& value) {
  SetEnvironmentVariableA(name.c_str(), value.c_str());
}

void UnsetEnvironmentValue(const std::string& name) { SetEnvironmentVariableA(name.c_str(), nullptr); }

}  // namespace zirori::platform
