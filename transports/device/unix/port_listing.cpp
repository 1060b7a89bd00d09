// USB printers and serial lines from sysfs. Every read is of a file or a
// link under the root; nothing is opened in /dev, so a listing never takes
// a printer from a program that is using it.
#include "port_listing.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "port_names.h"
#include "usb_device_id.h"

namespace zirori::device {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPrinterClass = "07";
// Of the 8250 driver's ports, those it found no UART for: it registers
// nr_uarts names whether or not a port is there.
constexpr int kUnknownUart = 0;
// Drivers of the serial core's own devices between a tty and its hardware.
constexpr const char* kSerialCoreBus = "/bus/serial-base/";

struct SerialKind {
  const char* prefix;
  bool needs_uart;  // only where sysfs shows a UART
};
constexpr SerialKind kSerialKinds[] = {{"ttyS", true}, {"ttyUSB", false}, {"ttyACM", false}};

// A sysfs attribute's text without its line end; empty when it is not there.
std::string Attribute(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  std::string value = text.str();
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())) != 0) value.pop_back();
  const std::size_t first = value.find_first_not_of(' ');  // "%2d" pads bAlternateSetting
  return first == std::string::npos ? "" : value.substr(first);
}

uint16_t HexAttribute(const fs::path& path) {
  const std::string text = Attribute(path);
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return 0;
  return static_cast<uint16_t>(std::stoul(text, nullptr, 16));
}

int DecimalAttribute(const fs::path& path, int otherwise) {
  const std::string text = Attribute(path);
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return otherwise;
  return std::stoi(text);
}

// The interface's protocol: bidirectional (2) when any of its printer-class
// alternate settings is, which the device's raw descriptors show; sysfs's
// bInterfaceProtocol is only the current setting's.
int BestProtocol(const fs::path& device, int interface, int current) {
  constexpr unsigned char kInterfaceDescriptor = 4;
  constexpr unsigned char kBidirectional = 2;
  std::ifstream file(device / "descriptors", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (std::size_t at = 0; at + 1 < bytes.size();) {
    const auto length = static_cast<unsigned char>(bytes[at]);
    if (length < 2 || at + length > bytes.size()) break;
    if (static_cast<unsigned char>(bytes[at + 1]) == kInterfaceDescriptor && length >= 9 &&
        static_cast<unsigned char>(bytes[at + 2]) == interface && bytes[at + 5] == 7 &&
        static_cast<unsigned char>(bytes[at + 7]) == kBidirectional) {
      return kBidirectional;
    }
    at += length;
  }
  return current;
}

// The driver a sysfs device is bound to, with its link's target.
std::string DriverOf(const fs::path& device, std::string* target = nullptr) {
  std::error_code code;
  const fs::path link = fs::read_symlink(device / "driver", code);
  if (code) return "";
  if (target != nullptr) *target = link.generic_string();
  return link.filename().string();
}

// The number after `prefix` in `name` ("lp3" -> 3), or -1.
long NumberAfter(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 || name.size() > prefix.size() + 6 ||
      name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
    return -1;
  }
  return std::stol(name.substr(prefix.size()));
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code code;
  for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The nearest folder from `start` up to `top` that holds `file`, or empty.
fs::path UpTo(fs::path start, const fs::path& top, const char* file) {
  std::error_code code;
  while (!start.empty() && start != top && start != start.parent_path()) {
    if (fs::exists(start / file, code)) return start;
    start = start.parent_path();
  }
  return {};
}

// The USB00N name whose node is `node`, by the port-name rule itself.
std::string UsbNameOf(const std::string& node) {
  const long minor = NumberAfter(fs::path(node).filename().string(), "lp");
  if (minor < 0 || minor >= 999) return "";
  std::string name = std::to_string(minor + 1);
  name = "USB" + std::string(3 - name.size(), '0') + name;
  Endpoint endpoint;
  std::string error;
  return ParseBuiltInName(name, &endpoint, &error) && endpoint.path == node ? name : "";
}

class Reader {
 public:
  explicit Reader(const std::string& root)
      : root_(root.empty() ? fs::path("/") : fs::path(root)), sys_(root_ / "sys"), dev_(root_ / "dev") {}

  PortListing List() {
    PortListing listing;
    ListUsb(&listing.usb);
    ListSerial(&listing.serial);
    return listing;
  }

 private:
  // usblp's nodes first, through the usbmisc class; then every printer-class
  // interface, with or without a driver.
  void ListUsb(std::vector<UsbPrinter>* printers) {
    std::map<fs::path, UsbPrinter> found;
    std::error_code code;
    for (const std::string& name : Names(sys_ / "class" / "usbmisc")) {
      if (NumberAfter(name, "lp") < 0) continue;
      const fs::path interface = fs::canonical(sys_ / "class" / "usbmisc" / name / "device", code);
      if (code) continue;
      found[interface].node = "/dev/usb/" + name;
    }
    for (const std::string& name : Names(sys_ / "bus" / "usb" / "devices")) {
      if (name.find(':') == std::string::npos) continue;  // a device, not an interface
      const fs::path interface = fs::canonical(sys_ / "bus" / "usb" / "devices" / name, code);
      if (!code && Attribute(interface / "bInterfaceClass") == kPrinterClass) found[interface];
    }
    for (auto& [interface, printer] : found) {
      Describe(interface, &printer);
      printers->push_back(printer);
    }
    std::sort(printers->begin(), printers->end(), [](const UsbPrinter& a, const UsbPrinter& b) {
      return std::make_pair(a.node.empty(), a.interface) < std::make_pair(b.node.empty(), b.interface);
    });
    Name(printers);
  }

  void Describe(const fs::path& interface, UsbPrinter* printer) {
    const fs::path device = interface.parent_path();
    printer->interface = interface.filename().string();
    printer->vendor = HexAttribute(device / "idVendor");
    printer->product = HexAttribute(device / "idProduct");
    printer->serial = Attribute(device / "serial");
    printer->protocol = BestProtocol(device, HexAttribute(interface / "bInterfaceNumber"),
                                     DecimalAttribute(interface / "bInterfaceProtocol", 0));
    printer->driver = DriverOf(interface);
    if (printer->node.empty()) {
      for (const std::string& name : Names(interface / "usbmisc")) {
        if (NumberAfter(name, "lp") >= 0) printer->node = "/dev/usb/" + name;
      }
    }
    printer->device_id = Attribute(interface / "ieee1284_id");
    if (!printer->device_id.empty()) {
      printer->device_id_from = "usblp";
    } else if (root_ == "/" && printer->driver.empty()) {
      // Without a driver no one holds the interface: a class request is harmless.
      UsbInterfaceAddress address{DecimalAttribute(device / "busnum", -1), DecimalAttribute(device / "devnum", -1),
                                  HexAttribute(interface / "bInterfaceNumber"),
                                  DecimalAttribute(interface / "bAlternateSetting", 0)};
      if (ReadUsbDeviceId(address, &printer->device_id, &printer->device_id_error)) printer->device_id_from = "libusb";
    }
    printer->manufacturer = DeviceIdField(printer->device_id, "MFG");
    if (printer->manufacturer.empty()) printer->manufacturer = Attribute(device / "manufacturer");
    printer->model = DeviceIdField(printer->device_id, "MDL");
    if (printer->model.empty()) printer->model = Attribute(device / "product");
  }

  // USB00N for a usblp node; for a printer without one, USB001 only when it
  // is the one printer attached and no node exists, as the libusb path takes
  // it (anything else could reach the wrong printer).
  static void Name(std::vector<UsbPrinter>* printers) {
    const bool any_node =
        std::any_of(printers->begin(), printers->end(), [](const UsbPrinter& p) { return !p.node.empty(); });
    for (UsbPrinter& printer : *printers) {
      if (!printer.node.empty()) {
        printer.usb_name = UsbNameOf(printer.node);
      } else if (!any_node && printers->size() == 1) {
        printer.usb_name = UsbNameOf("/dev/usb/lp0");
      }
    }
    NameByIds(printers);
  }

  void ListSerial(std::vector<SerialLine>* lines) {
    std::map<std::string, std::vector<std::string>> by_id;  // by the tty's name
    std::error_code code;
    for (const std::string& name : Names(dev_ / "serial" / "by-id")) {
      const fs::path target = fs::read_symlink(dev_ / "serial" / "by-id" / name, code);
      if (!code) by_id[target.filename().string()].push_back("/dev/serial/by-id/" + name);
    }
    const std::vector<std::string> names = Names(dev_);
    for (const SerialKind& kind : kSerialKinds) {
      std::vector<std::pair<long, std::string>> numbered;
      for (const std::string& name : names) {
        const long number = NumberAfter(name, kind.prefix);
        if (number >= 0) numbered.emplace_back(number, name);
      }
      std::sort(numbered.begin(), numbered.end());
      for (const auto& [number, name] : numbered) {
        const fs::path tty = sys_ / "class" / "tty" / name;
        if (kind.needs_uart && DecimalAttribute(tty / "type", kUnknownUart) == kUnknownUart) continue;
        SerialLine line;
        line.node = "/dev/" + name;
        line.by_id = by_id[name];
        const fs::path device = fs::canonical(tty / "device", code);
        if (!code) Hardware(device, &line);
        lines->push_back(line);
      }
    }
  }

  // The driver of the port's hardware, past the serial core's own devices,
  // and the USB IDs when it is on a USB device.
  void Hardware(const fs::path& device, SerialLine* line) {
    const fs::path top = sys_ / "devices";
    for (fs::path at = device; !at.empty() && at != top && at != at.parent_path(); at = at.parent_path()) {
      std::string target;
      const std::string driver = DriverOf(at, &target);
      if (!driver.empty() && target.find(kSerialCoreBus) == std::string::npos) {
        line->driver = driver;
        break;
      }
    }
    const fs::path usb = UpTo(device, top, "idVendor");
    if (!usb.empty()) {
      line->usb = true;
      line->vendor = HexAttribute(usb / "idVendor");
      line->product = HexAttribute(usb / "idProduct");
    }
  }

  fs::path root_;
  fs::path sys_;
  fs::path dev_;
};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string DeviceIdField(const std::string& id, const std::string& key) {
  static const std::map<std::string, std::string> kLongForms = {
      {"MFG", "MANUFACTURER"}, {"MDL", "MODEL"}, {"CMD", "COMMAND SET"}};
  const auto longer = kLongForms.find(key);
  std::istringstream fields(id);
  std::string field;
  while (std::getline(fields, field, ';')) {
    const std::size_t colon = field.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = Upper(Trimmed(field.substr(0, colon)));
    if (name == key || (longer != kLongForms.end() && name == longer->second)) return Trimmed(field.substr(colon + 1));
  }
  return "";
}

PortListing ListPorts(const std::string& root) { return Reader(root).List(); }

}  // namespace zirori::device
