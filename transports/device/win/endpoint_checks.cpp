/*
 * Decides which Windows device an endpoint really means, and refuses what is neither a COM port
 * nor a present USB printer interface. CheckDevice sends USB endpoints through ListUsbPrinters and
 * PickUsbPrinter and handles COM paths itself; both routes fill in the path to open, the kind and
 * a key for locking. The key is built from the resolved device rather than the user's wording, so
 * different names for one printer share a lock. Helpers for error wording and the program data
 * folder follow.
 */
#include "endpoint_checks.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <initguid.h>
#include <setupapi.h>
#include <usbprint.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/environment.h"

namespace zirori::device {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A file name's part from any text: letters, digits, '-', '_' and '&' kept.
std::string FileNamePart(const std::string& text) {
  // Lower-casing comes first, so paths that differ only in case give the same part. Other
  // characters, such as '#' and braces, become '_'.
  std::string part;
  for (unsigned char c : Lower(text)) part += std::isalnum(c) || c == '-' || c == '&' ? static_cast<char>(c) : '_';
  return part;
}

// The port the USB port monitor gives the interface: "Base Name" and a
// three-digit "Port Number" from its registry key.
std::string PortOfInterface(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data) {
  const HKEY key = SetupDiOpenDeviceInterfaceRegKey(set, data, 0, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return "";
  DWORD number = 0;
  DWORD size = sizeof number;
  DWORD type = 0;
  char base[64] = {};
  // One byte is held back from the zeroed buffer, so the text stays terminated even if the
  // registry value was stored without its terminator.
  DWORD base_size = sizeof base - 1;
  std::string port;
  // Both queries write to the same type variable, so each type is tested before the next query
  // overwrites it. If a value is missing or of the wrong type, the port stays empty.
  if (RegQueryValueExA(key, "Port Number", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) == ERROR_SUCCESS &&
      type == REG_DWORD &&
      RegQueryValueExA(key, "Base Name", nullptr, &type, reinterpret_cast<BYTE*>(base), &base_size) == ERROR_SUCCESS &&
      type == REG_SZ && number >= 1 && number <= 999) {
    // Three digits and the terminator fit exactly because the number is at most 999. A base of USB
    // with number 1 gives USB001.
    char digits[4];
    wsprintfA(digits, "%03lu", number);
    port = std::string(base) + digits;
  }
  RegCloseKey(key);
  return port;
}

}  // namespace

std::string InstancePart(const std::string& path) {
  const std::size_t first = path.find('#');
  const std::size_t second = first == std::string::npos ? first : path.find('#', first + 1);
  return second == std::string::npos ? "" : path.substr(first + 1, second - first - 1);
}

std::vector<UsbPrinterInterface> ListUsbPrinters() {
  std::vector<UsbPrinterInterface> found;
  const HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_USBPRINT, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return found;
  SP_DEVICE_INTERFACE_DATA data {};
  data.cbSize = sizeof data;
  // The enumeration call returns false past the last interface, which ends the loop. An interface
  // whose details cannot be read is left out and the rest are still listed.
  for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USBPRINT, index, &data); ++index) {
    DWORD needed = 0;
    // Asked with no buffer, this call fails by design and only reports the size needed; the second
    // call fills a buffer of that size.
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
    std::unique_ptr<char[]> buffer(new char[needed]);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.get());
    // The API expects the size of the fixed structure here, not of the whole allocation with its
    // path.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed, nullptr, nullptr)) continue;
    found.push_back({detail->DevicePath, PortOfInterface(set, &data)});
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

// Takes the list as an argument, so the choice itself asks nothing of the system. The first match
// wins; with no match, device is left untouched.
bool PickUsbPrinter(const Endpoint& endpoint, const std::vector<UsbPrinterInterface>& found, CheckedDevice* device,
                    std::string* error) {
  const bool by_ids = endpoint.kind == Endpoint::Kind::kUsb;
  std::string ids;
  if (by_ids) {
    // Offsets 4 and 9 skip "usb:" and the second colon: usb:1234:5678 gives vid_1234&pid_5678, the
    // form in which an interface path carries the IDs.
    const std::string described = Describe(endpoint);  // usb:vvvv:pppp[:serial], lower-case IDs
    ids = "vid_" + described.substr(4, 4) + "&pid_" + described.substr(9, 4);
  }
  for (const UsbPrinterInterface& candidate : found) {
    const std::string path = Lower(candidate.path);
    // By IDs, an empty serial accepts any unit of that model. Otherwise the endpoint's path may be
    // the full interface path, in any case, or the port name read from the registry.
    const bool match = by_ids ? path.find(ids) != std::string::npos &&
                                    (endpoint.serial.empty() || Lower(InstancePart(candidate.path)) == Lower(endpoint.serial))
                              : path == Lower(endpoint.path) || candidate.port == endpoint.path;
    if (!match) continue;
    device->resolved = candidate.path;
    device->kind = kUsbPrinterKind;
    device->lock_key = "usb-" + FileNamePart(candidate.path.substr(4));  // after its \\?\ prefix
    return true;
  }
  *error = "no USB printer found: none of the " + std::to_string(found.size()) +
           " USB printer interfaces of this system is " +
           (by_ids ? Describe(endpoint) : UsbPortNumber(endpoint.path) > 0 ? "on the port " + endpoint.path : endpoint.path);
  return false;
}

bool CheckDevice(const Endpoint& endpoint, CheckedDevice* device, std::string* error) {
  const std::string& path = endpoint.path;
  // These forms are resolved against the interfaces present now, so an unplugged printer is
  // reported here, before anything is opened.
  if (endpoint.kind == Endpoint::Kind::kUsb || UsbPortNumber(path) > 0 || path.compare(0, 4, "\\\\?\\") == 0) {
    return PickUsbPrinter(endpoint, ListUsbPrinters(), device, error);
  }
  // \\.\COMn, as the device names give it (COM in capitals, no leading zero).
  const std::string number = path.size() > 7 && path.compare(0, 7, "\\\\.\\COM") == 0 ? path.substr(7) : "";
  // Accepts 1 to 999 without a leading zero, so \\.\COM3 gets the key com3 and no second spelling
  // can get another. An empty number means the prefix did not match.
  if (number.empty() || number.size() > 3 || number[0] == '0' ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    *error = "refused: not a COM port or a USB printer interface";
    return false;
  }
  device->resolved = path;
  device->kind = kComPortKind;
  device->lock_key = "com" + number;
  return true;
}

// Common codes get fixed English wording whatever the system's language; the rest use the system's
// message with its number added.
std::string SystemErrorText(unsigned long code) {
  switch (code) {
    case WSAECONNREFUSED:
      return "connection refused";
    case WSAECONNRESET:
      return "the connection was reset";
    case WSAENETUNREACH:
      return "network is unreachable";
    case WSAEHOSTUNREACH:
      return "no route to host";
    case WSAETIMEDOUT:
      return "connection timed out";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
      return "no such device";
    case ERROR_ACCESS_DENIED:
      return "permission denied";
    default:
      break;
  }
  char text[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                      sizeof text, nullptr);
  std::string said(text, length);
  // System messages usually end in a full stop and a line break, which would break up the sentence
  // this text is put into.
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == '.' || said.back() == ' ')) {
    said.pop_back();
  }
  if (said.empty()) return "Windows error " + std::to_string(code);
  said[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(said[0])));
  return said + " (Windows error " + std::to_string(code) + ")";
}

std::string ProgramDataPath(const std::string& name) {
  std::string folder = zirori::platform::EnvironmentValue("ProgramData");
  // An unset or empty variable falls back to the usual location. The folder is not created here.
  if (folder.empty()) folder = "C:\\ProgramData";
  return folder + "\\ZiRori\\" + name;
}

}  // namespace zirori::device
