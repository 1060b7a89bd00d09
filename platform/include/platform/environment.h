// The process's environment, which the modules it loads and the children it
// starts share. Every ZIRORI_ setting and every system folder variable is
// read through EnvironmentValue.
#pragma once

#include <string>

namespace zirori::platform {

// The value of an environment variable, or "" when it is unset or empty.
std::string EnvironmentValue(const std::string& name);
// Sets it for this process, the modules it loads and its children.
void SetEnvironmentValue(const std::string& name, const std::string& value);
void UnsetEnvironmentValue(const std::string& name);

}  // namespace zirori::platform
