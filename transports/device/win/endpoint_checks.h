// What a device name may open on Windows: a COM port, or a USB printer-class
// interface that the system enumerates (by its port USB00N, its interface
// path, or its vendor and product IDs). Every other \\.\ or \\?\ name is
// refused: no disks, pipes or files. Nothing is opened here.
#pragma once

#include <string>
#include <vector>

#include "port_names.h"

namespace zirori::device {

constexpr const char kUsbPrinterKind[] = "USB printer";
constexpr const char kComPortKind[] = "COM port";

struct CheckedDevice {
  std::string resolved;  // \\.\COMn, or the USB printer interface's path
  std::string kind;      // kComPortKind or kUsbPrinterKind
  std::string lock_key;  // names the device's lock file
};

// A USB printer-class interface as the system lists it.
struct UsbPrinterInterface {
  std::string path;  // \\?\usb#vid_04b8&pid_0202#...#{28d78fad-...}
  std::string port;  // "USB001" from its "Base Name" and "Port Number", or ""
};
// Every present interface of GUID_DEVINTERFACE_USBPRINT.
std::vector<UsbPrinterInterface> ListUsbPrinters();
// The second part of an interface path (\\?\usb#vid_v&pid_p#SERIAL#{guid}):
// the device's serial number when it has one.
std::string InstancePart(const std::string& path);

// Picks the interface an endpoint means from `found`: its USB00N port, its
// path (any case), or usb:VVVV:PPPP[:SERIAL]. False with `error` when none does.
bool PickUsbPrinter(const Endpoint& endpoint, const std::vector<UsbPrinterInterface>& found, CheckedDevice* device,
                    std::string* error);

// False with `error` (without the name) for an endpoint that is no COM port
// or present USB printer interface.
bool CheckDevice(const Endpoint& endpoint, CheckedDevice* device, std::string* error);

// The system's text for a Win32 or Winsock error code, in the Linux
// transport's words where there is one ("connection refused", ...).
std::string SystemErrorText(unsigned long code);

// %ProgramData%\ZiRori\NAME.
std::string ProgramDataPath(const std::string& name);

}  // namespace zirori::device
