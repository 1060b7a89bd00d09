// The IEEE 1284 device ID of a printer-class interface that no driver holds,
// asked with the printer class's GET_DEVICE_ID request through libusb.
#pragma once

#include <string>

namespace zirori::device {

struct UsbInterfaceAddress {
  int bus = -1;
  int address = -1;  // the device number on its bus
  int interface = -1;
  int alternate = 0;
};

// False with `error` when it cannot be read, or when libusb is not built in.
bool ReadUsbDeviceId(const UsbInterfaceAddress& where, std::string* id, std::string* error);

}  // namespace zirori::device
