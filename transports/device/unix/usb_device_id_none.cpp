/*
 * Fills the same two functions for builds without libusb: a read fails with an explanation.
 */
#include "port_listing.h"
#include "usb_device_id.h"

namespace zirori::device {

bool ReadUsbDeviceId(const UsbInterfaceAddress&, std::string*, std::string* error) {
  *error = "not read: this build has no libusb";
  return false;
}

bool LibusbBuiltIn() { return false; }

}  // namespace zirori::device
