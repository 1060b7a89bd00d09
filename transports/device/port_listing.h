// What the device transport can reach on this machine: USB printer-class
// interfaces and serial lines. On Linux as sysfs and /dev show them under a
// root folder (the machine's "/", or a copy or fake tree of them); on
// Windows the interfaces the system enumerates and its COM ports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zirori::device {

struct UsbPrinter {
  // The system's name of the interface: its sysfs name "1-2:1.0", or on
  // Windows its interface path.
  std::string interface;
  bool has_ids = true;  // false for an interface path that shows no IDs
  uint16_t vendor = 0;
  uint16_t product = 0;
  std::string serial;           // the device's serial number string, when it has one
  std::string manufacturer;     // MFG of the IEEE 1284 device ID, else the USB string
  std::string model;            // MDL of the IEEE 1284 device ID, else the USB string
  std::string device_id;        // the IEEE 1284 device ID, when one was read
  std::string device_id_from;   // "usblp" (its ieee1284_id attribute) or "libusb"
  std::string device_id_error;  // why none was read through libusb
  int protocol = 0;             // bInterfaceProtocol: 1 one-way, 2 bidirectional, 3 IEEE 1284.4
  std::string node;             // "/dev/usb/lp0" when usblp made one
  std::string driver;           // the kernel driver bound to the interface, empty for none
  // The port names that reach it: USB00N, and usb:VVVV:PPPP when no other
  // attached printer has the same IDs (else `alike` counts them, and only a
  // port map entry usb:VVVV:PPPP:SERIAL names one).
  std::string usb_name;
  std::string id_name;
  int alike = 1;
};

struct SerialLine {
  std::string node;                // "/dev/ttyUSB0", or the COM port's name "COM3"
  std::vector<std::string> by_id;  // "/dev/serial/by-id/..." links to it
  std::string driver;              // the driver of the port's hardware ("ftdi_sio", "cdc_acm", "serial")
  bool usb = false;                // on a USB device, whose IDs follow
  uint16_t vendor = 0;
  uint16_t product = 0;
};

struct PortListing {
  std::vector<UsbPrinter> usb;     // by node, then interface
  std::vector<SerialLine> serial;  // ttyS, ttyUSB, ttyACM, each by number
};

// Reads `root`/sys and `root`/dev. The IEEE 1284 ID of an interface that
// usblp does not hold is asked through libusb only when `root` is "/" and
// libusb is built in. Windows has no root: `root` is not read there.
PortListing ListPorts(const std::string& root);

// Each printer's `alike`, and its `id_name` usb:VVVV:PPPP when it is the
// only one with its IDs.
void NameByIds(std::vector<UsbPrinter>* printers);

// The value of `key` (or its long form: MFG/MANUFACTURER, MDL/MODEL,
// CMD/COMMAND SET) in an IEEE 1284 device ID "KEY:value;KEY:value;".
std::string DeviceIdField(const std::string& id, const std::string& key);

// Whether this build asks libusb for the IEEE 1284 ID.
bool LibusbBuiltIn();

}  // namespace zirori::device
