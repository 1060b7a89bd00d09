/*
 * Builds, as plain folders, files and symbolic links under root_, the parts of sysfs and /dev that
 * describe printers and serial lines. A USB line is made in steps: UsbDevice returns its folder,
 * Interface takes that and returns the interface's folder, and Usblp or UsbTty hangs a node on it.
 * Uart needs no earlier step. The returned paths are relative to the root, as File and Link expect
 * them. The methods are const because they change the disk and not the object.
 */
#include "fake_sysfs.h"

#include <fstream>

namespace zirori::device_test {
namespace fs = std::filesystem;

namespace {
// No slash at the start: root_ / path drops root_ when the path is absolute, and the writes would
// then aim at the real /sys.
constexpr const char* kHub = "sys/devices/pci0000:00/0000:00:14.0/usb1/";
}  // namespace

// Missing parent folders are made on the way, so callers can write attributes in any order; a
// second write to a path replaces its text.
void FakeSysfs::File(const std::string& path, const std::string& text) const {
  fs::create_directories((root_ / path).parent_path());
  std::ofstream(root_ / path, std::ios::binary) << text;
}

// The target folder is created if missing, so a link may be made before its target is filled. From
// sys/class/usbmisc the stored target starts with ../../devices/, which keeps the tree valid
// wherever the root lies. A second link at the same path throws.
void FakeSysfs::Link(const std::string& path, const std::string& target) const {
  const fs::path link = root_ / path;
  fs::create_directories(link.parent_path());
  fs::create_directories(root_ / target);
  fs::create_directory_symlink(fs::relative(root_ / target, link.parent_path()), link);
}

std::string FakeSysfs::UsbDevice(const std::string& port, const std::string& vendor, const std::string& product,
                                 const std::string& serial, const std::string& manufacturer,
                                 const std::string& model) const {
  const std::string device = kHub + port;
  File(device + "/idVendor", vendor + "\n");
  File(device + "/idProduct", product + "\n");
  // A device without a serial number has no such attribute, which differs from an empty one.
  if (!serial.empty()) File(device + "/serial", serial + "\n");
  File(device + "/manufacturer", manufacturer + "\n");
  File(device + "/product", model + "\n");
  // Bus and device number are the same for each device made here, so they cannot tell two devices
  // apart; the port can.
  File(device + "/busnum", "1\n");
  File(device + "/devnum", "7\n");
  Link("sys/bus/usb/devices/" + port, device);
  return device;
}

std::string FakeSysfs::Interface(const std::string& device, const std::string& klass, int protocol,
                                 const std::string& driver) const {
  // Device folder 1-2 gives the interface name 1-2:1.0, that is configuration 1, interface 0.
  const std::string name = fs::path(device).filename().string() + ":1.0";
  const std::string interface = device + "/" + name;
  File(interface + "/bInterfaceClass", klass + "\n");
  File(interface + "/bInterfaceSubClass", "01\n");
  // The field has two digits and the first is fixed, so protocol must be from 0 to 9: 2 gives
  // "02".
  File(interface + "/bInterfaceProtocol", "0" + std::to_string(protocol) + "\n");
  File(interface + "/bInterfaceNumber", "00\n");
  File(interface + "/bAlternateSetting", " 0\n");
  if (!driver.empty()) Link(interface + "/driver", "sys/bus/usb/drivers/" + driver);
  Link("sys/bus/usb/devices/" + name, interface);
  return interface;
}

// The minor number is also the node's number: minor 0 gives lp0 with 180:0. The node under dev is
// an ordinary empty file, not a character device.
void FakeSysfs::Usblp(const std::string& interface, int minor, const std::string& device_id) const {
  const std::string node = "lp" + std::to_string(minor);
  const std::string misc = interface + "/usbmisc/" + node;
  File(misc + "/dev", "180:" + std::to_string(minor) + "\n");
  Link(misc + "/device", interface);
  Link("sys/class/usbmisc/" + node, misc);
  if (!device_id.empty()) File(interface + "/ieee1284_id", device_id);  // usblp writes no line end
  File("dev/usb/" + node, "");
}

void FakeSysfs::UsbTty(const std::string& interface, const std::string& name, const std::string& by_id) const {
  // A usb-serial adapter has a port device between the interface and the
  // tty; a modem's tty hangs off the interface itself.
  const bool adapter = name.rfind("ttyUSB", 0) == 0;
  // ttyUSB0 ends up at 1-2:1.0/ttyUSB0/tty/ttyUSB0, but ttyACM0 at 1-2:1.0/tty/ttyACM0.
  const std::string port = adapter ? interface + "/" + name : interface;
  if (adapter) Link(port + "/driver", "sys/bus/usb-serial/drivers/ftdi_sio");
  const std::string tty = port + "/tty/" + name;
  File(tty + "/dev", "188:0\n");
  Link(tty + "/device", port);
  Link("sys/class/tty/" + name, tty);
  File("dev/" + name, "");
  if (!by_id.empty()) {
    fs::create_directories(root_ / "dev/serial/by-id");
    // Made directly, because Link would create a folder at its target and this target is a file.
    // From dev/serial/by-id, two steps up lead to dev.
    fs::create_symlink("../../" + name, root_ / "dev/serial/by-id" / by_id);
  }
}

void FakeSysfs::Uart(int number, int type) const {
  const std::string name = "ttyS" + std::to_string(number);
  // A real port on a PnP device; placeholders on the 8250 platform device.
  const std::string hardware = type != 0 ? "sys/devices/pnp0/00:04" : "sys/devices/platform/serial8250";
  // Number 0 with a nonzero type gives 00:04/00:04:0/00:04:0.0/tty/ttyS0; number 1 with type 0
  // gives serial8250/serial8250:1/serial8250:1.0/tty/ttyS1.
  const std::string controller = hardware + "/" + fs::path(hardware).filename().string() + ":" + std::to_string(number);
  const std::string port = controller + "/" + fs::path(controller).filename().string() + ".0";
  // The placeholders share their platform device.
  if (!fs::is_symlink(root_ / hardware / "driver"))
    Link(hardware + "/driver", type != 0 ? "sys/bus/pnp/drivers/serial" : "sys/bus/platform/drivers/serial8250");
  Link(controller + "/driver", "sys/bus/serial-base/drivers/ctrl");
  Link(port + "/driver", "sys/bus/serial-base/drivers/port");
  const std::string tty = port + "/tty/" + name;
  File(tty + "/type", std::to_string(type) + "\n");
  Link(tty + "/device", port);
  Link("sys/class/tty/" + name, tty);
  File("dev/" + name, "");
}

}  // namespace zirori::device_test
