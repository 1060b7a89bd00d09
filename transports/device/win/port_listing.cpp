// The USB printer interfaces as the endpoint checks enumerate them, and the
// COM ports. Nothing is opened: a listing never takes a port from a program
// that is using it.
#include "port_listing.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on
#undef interface  // objbase.h's, a member's name here

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <vector>

#include "device_names.h"
#include "endpoint_checks.h"

namespace zirori::device {
namespace {

constexpr int kMaxComPort = 999;  // as the device names take them

// n of "COMn" by the device names' rule, or 0.
int ComNumber(const std::string& name) {
  constexpr char kComDevice[] = "\\\\.\\COM";
  Endpoint endpoint;
  if (name.compare(0, 1, "\\") == 0 || !ParseDeviceName(name, &endpoint) ||
      endpoint.path.compare(0, sizeof kComDevice - 1, kComDevice) != 0) {
    return 0;
  }
  return std::stoi(endpoint.path.substr(sizeof kComDevice - 1));
}

// The ports the serial drivers registered.
void RegisteredPorts(std::set<int>* numbers) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (DWORD index = 0;; ++index) {
    char name[256];
    char port[64] = {};
    DWORD name_size = sizeof name;
    DWORD port_size = sizeof port - 1;
    DWORD type = 0;
    const LONG said = RegEnumValueA(key, index, name, &name_size, nullptr, &type, reinterpret_cast<BYTE*>(port),
                                    &port_size);
    if (said == ERROR_NO_MORE_ITEMS) break;
    if (said == ERROR_SUCCESS && type == REG_SZ && ComNumber(port) > 0) numbers->insert(ComNumber(port));
  }
  RegCloseKey(key);
}

// The COMn names of the DOS device namespace.
void DosDevicePorts(std::set<int>* numbers) {
  std::vector<char> names(1 << 16);
  for (int tries = 0; tries < 4; ++tries) {
    const DWORD length = QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
    if (length > 0) {
      for (const char* at = names.data(); at < names.data() + length && *at != '\0'; at += std::strlen(at) + 1) {
        if (ComNumber(at) > 0) numbers->insert(ComNumber(at));
      }
      return;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return;
    names.resize(names.size() * 4);
  }
}

// Wine shows a COM port that is only a link in the prefix's dosdevices
// folder (a pseudo-terminal's, say) neither in the registry nor in the DOS
// device namespace. Asking its attributes stats the link's target without
// opening it: a target that is there gives ERROR_INVALID_PARAMETER (a device
// has no file attributes), a missing one ERROR_BAD_DEV_TYPE.
void WineLinkedPorts(std::set<int>* numbers) {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return;
  for (int number = 1; number <= kMaxComPort; ++number) {
    const std::string name = "\\\\.\\COM" + std::to_string(number);
    if (GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES || GetLastError() == ERROR_INVALID_PARAMETER) {
      numbers->insert(number);
    }
  }
}

// The four hex digits after `key` ("vid_") in a lower-case path.
bool HexAfter(const std::string& path, const char* key, uint16_t* value) {
  const std::size_t at = path.find(key);
  if (at == std::string::npos || at + 4 + 4 > path.size()) return false;
  const std::string digits = path.substr(at + 4, 4);
  if (digits.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  *value = static_cast<uint16_t>(std::stoul(digits, nullptr, 16));
  return true;
}

UsbPrinter Described(const UsbPrinterInterface& found) {
  UsbPrinter printer;
  printer.interface = found.path;
  printer.usb_name = found.port;
  std::string lower = found.path;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  printer.has_ids = HexAfter(lower, "vid_", &printer.vendor) && HexAfter(lower, "pid_", &printer.product);
  // The system makes up an instance ID with '&' for a device without a serial number.
  const std::string instance = InstancePart(found.path);
  if (printer.has_ids && instance.find('&') == std::string::npos) printer.serial = instance;
  return printer;
}

}  // namespace

PortListing ListPorts(const std::string& /*root*/) {
  PortListing listing;
  for (const UsbPrinterInterface& found : ListUsbPrinters()) listing.usb.push_back(Described(found));
  NameByIds(&listing.usb);
  std::set<int> numbers;
  RegisteredPorts(&numbers);
  DosDevicePorts(&numbers);
  WineLinkedPorts(&numbers);
  for (const int number : numbers) {
    SerialLine line;
    line.node = "COM" + std::to_string(number);
    listing.serial.push_back(line);
  }
  return listing;
}

bool LibusbBuiltIn() { return false; }

}  // namespace zirori::device
