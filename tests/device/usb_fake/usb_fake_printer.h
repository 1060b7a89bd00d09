// Fake USB printers for the libusb path, in user space: umockdev's testbed
// shows them in sysfs, udev and /dev/bus/usb to child processes started
// with Environment(), and an ioctl handler here answers their usbfs calls
// as a printer-class device does (claim, alternate setting, bulk OUT and
// bulk IN transfers, the class's GET_DEVICE_ID, string descriptors). What a
// device receives goes to the simulated printer's engine, as zirori-printer
// serves it; its replies go back over bulk IN. Each device keeps a log of
// what it received and sent.
//
//   FakeUsbPrinters fakes;
//   fakes.Start(&error);
//   fakes.Add(UsbPrinterSpec{}, &error);           // 1209:5a52, serial ZR0001
//   RunWith(fakes.Environment(), "zirori --device -p usb:1209:5a52 status");
//   fakes.Log(0);                                  // {"claim 0", "alt 0 1", "out 32", ...}
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zirori::usb_fake {

struct UsbPrinterSpec {
  uint16_t vendor = 0x1209;
  uint16_t product = 0x5a52;
  std::string manufacturer = "ZiRori";
  std::string model = "Fake USB Printer";
  std::string serial = "ZR0001";  // "" for a device without one
  // The IEEE 1284 device ID that GET_DEVICE_ID answers.
  std::string device_id = "MFG:ZiRori;MDL:Fake USB Printer;CMD:ZR;CLS:PRINTER;SN:ZR0001;";
  // Only a one-way setting (protocol 1, bulk OUT alone). Otherwise setting
  // 0 is one-way and setting 1 bidirectional, so a host must select it.
  bool one_way = false;
  // The bus and the hub port it hangs on: sysfs names it "BUS-PORT".
  unsigned bus = 1;
  unsigned port = 1;
  // The kernel driver bound to its printer interface ("" for none, "usblp").
  std::string driver;
  // The simulated printer's state file and port key that answer it; the
  // state file the environment names when empty.
  std::string state_path;
  std::string port_key = "USB001";
};

// How a device behaves; switched at any time.
struct UsbPrinterBehaviour {
  bool busy = false;    // another program holds its interface: every claim fails with EBUSY
  bool silent = false;  // takes every command, answers none
  // Each reply preceded by a zero-length packet and cut into short
  // packets of a few bytes, each its own bulk-in transfer.
  bool split = false;
};

class FakeUsbPrinters {
 public:
  FakeUsbPrinters();
  ~FakeUsbPrinters();
  FakeUsbPrinters(const FakeUsbPrinters&) = delete;
  FakeUsbPrinters& operator=(const FakeUsbPrinters&) = delete;

  // The testbed; false with `error` when umockdev cannot make one.
  bool Start(std::string* error);
  // A device, numbered from 0 in the order added.
  bool Add(const UsbPrinterSpec& spec, std::string* error);
  void Set(std::size_t device, const UsbPrinterBehaviour& behaviour);
  // NAME=VALUE pairs a child needs to see the devices: umockdev's preload
  // library first in LD_PRELOAD, and the testbed's folder.
  std::vector<std::pair<std::string, std::string>> Environment() const;
  // What the device received and sent, one entry each, oldest first:
  //   claim N | claim N refused: busy | alt N A | release N | attach-driver N
  //   out COUNT                     a bulk-out transfer of COUNT bytes
  //   received usb LENGTH CRC NAME  a command whole (zirori-printer's log line)
  //   dropped usb ...               a command cut off (a new head came)
  //   in COUNT                      a bulk-in transfer completed, 0 for a zero-length packet
  //   in cancelled                  a pending bulk-in transfer the host gave up
  //   control get-device-id | control string INDEX
  std::vector<std::string> Log(std::size_t device) const;
  void ClearLog(std::size_t device);

  struct Device;
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zirori::usb_fake
