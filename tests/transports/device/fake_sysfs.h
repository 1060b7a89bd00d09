// A small tree laid out as Linux's sysfs and /dev show USB printers and
// serial lines: folders of attributes, and relative links where the kernel
// has them (class and bus entries, `device`, `driver`, /dev/serial/by-id).
#pragma once

#include <filesystem>
#include <string>

namespace zirori::device_test {

class FakeSysfs {
 public:
  explicit FakeSysfs(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }

  void File(const std::string& path, const std::string& text) const;
  // A link at `path` to `target`, both under the root; the link is relative.
  void Link(const std::string& path, const std::string& target) const;

  // A USB device on bus 1, port `port` ("1-2"); its sysfs folder.
  std::string UsbDevice(const std::string& port, const std::string& vendor, const std::string& product,
                        const std::string& serial, const std::string& manufacturer, const std::string& model) const;
  // Its interface 0 of class `klass`, bound to `driver` unless empty.
  std::string Interface(const std::string& device, const std::string& klass, int protocol,
                        const std::string& driver) const;
  // usblp's node lpN on the interface, and its ieee1284_id attribute.
  void Usblp(const std::string& interface, int minor, const std::string& device_id) const;
  // A USB serial adapter's ttyUSBN or a modem's ttyACMN on the interface, a
  // node in /dev and, unless `by_id` is empty, its /dev/serial/by-id link.
  void UsbTty(const std::string& interface, const std::string& name, const std::string& by_id) const;
  // ttySN of the 8250 driver, with its UART type (0: none found), behind
  // the serial core's port and controller devices as kernels from 6.5 show it.
  void Uart(int number, int type) const;

 private:
  std::filesystem::path root_;
};

}  // namespace zirori::device_test
