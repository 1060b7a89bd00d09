// The port names and port map endpoints that stand for a device on this
// platform, one source per platform (unix/, win/): USB00N and /dev/... on
// Linux; COMn, \\.\NAME and USB00N on Windows. Text only.
#pragma once

#include <string_view>

#include "port_names.h"

namespace zirori::device {

// A port name of a device form: true with `endpoint` (kDevice) set.
bool ParseDeviceName(std::string_view name, Endpoint* endpoint);
// A port map endpoint naming a device: true with `endpoint` (kDevice) set.
bool ParseMappedDevice(std::string_view text, Endpoint* endpoint);

// For the diagnostics: the device forms of a port name, and of a port map endpoint.
extern const char* const kDeviceNameForms;
extern const char* const kMappedDeviceForm;

}  // namespace zirori::device
