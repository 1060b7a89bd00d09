/*
 * Wraps the C environment calls for std::string.
 */
#include <cstdlib>

#include "platform/environment.h"

namespace zirori::platform {

std::string EnvironmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // Null cannot initialise a std::string, so unset becomes "".
  return value != nullptr ? value : "";
}

void SetEnvironmentValue(const std::string& name, const std::string& value) {
  // The 1 replaces an existing value.
  setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnvironmentValue(const std::string& name) { unsetenv(name.c_str()); }

}  // namespace zirori::platform
