#include "usb_line.h"

#include <dirent.h>
#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "busy_marker.h"
#include "line_io.h"
#include "lock_files.h"

namespace zirori::device {
namespace {

// The printer class's interface: subclass 1, protocol 1 (one-way) or 2
// (bidirectional). Protocol 3 (IEEE 1284.4) needs a framing of its own.
constexpr uint8_t kPrinterSubclass = 1;
constexpr uint8_t kOneWay = 1;
constexpr uint8_t kBidirectional = 2;
// A read asks for whole packets at every speed, so that no packet overflows it.
constexpr int kReadChunk = 16384;
constexpr std::size_t kWriteChunk = 1 << 16;
// Stale bytes are read for this long at most per read, and this many at most.
constexpr int kStaleReadMs = 10;
constexpr std::size_t kMaxStale = 1 << 20;
// Another program's claim lasts a print job or longer: it is tried again less often than a lock.
constexpr int kClaimRetryMs = 50;
constexpr int kMaxPorts = 8;  // hubs deep, as USB allows (7) and one spare
constexpr char kUdevHint[] =
    "install the udev rule 60-zirori-usb-printer.rules (lib/udev/rules.d of the installation) in "
    "/etc/udev/rules.d, which gives the lp group read and write access to USB printers, and join the lp group";
constexpr char kPortsHint[] = "zirori ports lists the printers attached";

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

unsigned Remaining(int64_t deadline) {
  const int64_t left = deadline - NowMs();
  return left <= 0 ? 0 : static_cast<unsigned>(left);
}

std::string UsbError(int code) {
  std::string text = libusb_strerror(code);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string NodeOf(libusb_device* device) {
  char node[32];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", libusb_get_bus_number(device),
                libusb_get_device_address(device));
  return node;
}

std::string AccessDenied(libusb_device* device) {
  return "permission denied: this user may not open the printer's USB device " + NodeOf(device) +
         " (read and write access is needed): " + kUdevHint;
}

// The printer interface of a device's active configuration: the
// bidirectional setting when there is one, else a one-way one.
struct PrinterInterface {
  bool found = false;
  int number = 0;
  int alt = 0;
  uint8_t protocol = 0;
  unsigned char out = 0;  // bulk endpoint addresses; 0 for none
  unsigned char in = 0;
};

PrinterInterface FindPrinterInterface(libusb_device* device) {
  PrinterInterface best;
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0 &&
      libusb_get_config_descriptor(device, 0, &config) != 0) {
    return best;
  }
  for (int i = 0; i < config->bNumInterfaces && best.protocol != kBidirectional; ++i) {
    const libusb_interface& interface = config->interface[i];
    for (int a = 0; a < interface.num_altsetting; ++a) {
      const libusb_interface_descriptor& setting = interface.altsetting[a];
      if (setting.bInterfaceClass != LIBUSB_CLASS_PRINTER || setting.bInterfaceSubClass != kPrinterSubclass ||
          (setting.bInterfaceProtocol != kOneWay && setting.bInterfaceProtocol != kBidirectional)) {
        continue;
      }
      PrinterInterface candidate;
      candidate.number = setting.bInterfaceNumber;
      candidate.alt = setting.bAlternateSetting;
      for (int e = 0; e < setting.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
        if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
        unsigned char& slot = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? candidate.in : candidate.out;
        if (slot == 0) slot = endpoint.bEndpointAddress;
      }
      if (candidate.out == 0) continue;
      // A bidirectional setting without its way back is one-way in fact.
      candidate.protocol = setting.bInterfaceProtocol == kBidirectional && candidate.in != 0 ? kBidirectional : kOneWay;
      candidate.found = true;
      if (!best.found || candidate.protocol == kBidirectional) best = candidate;
      if (best.protocol == kBidirectional) break;
    }
  }
  libusb_free_config_descriptor(config);
  return best;
}

// A libusb context and its device list, for one use.
class Devices {
 public:
  Devices() {
    status_ = libusb_init(&context_);
    if (status_ == 0) {
      const ssize_t count = libusb_get_device_list(context_, &list_);
      status_ = count < 0 ? static_cast<int>(count) : 0;
      count_ = count < 0 ? 0 : static_cast<std::size_t>(count);
    }
  }
  ~Devices() {
    if (list_ != nullptr) libusb_free_device_list(list_, 1);
    if (context_ != nullptr) libusb_exit(context_);
  }
  Devices(const Devices&) = delete;
  Devices& operator=(const Devices&) = delete;

  bool Ok(std::string* error) const {
    if (status_ == 0) return true;
    *error = "libusb cannot list the USB devices: " + UsbError(status_);
    return false;
  }
  // The printer-class devices of the vendor and product (any, for 0 and 0).
  std::vector<libusb_device*> Printers(uint16_t vendor, uint16_t product) const {
    std::vector<libusb_device*> found;
    for (std::size_t i = 0; i < count_; ++i) {
      libusb_device_descriptor descriptor {};
      if (libusb_get_device_descriptor(list_[i], &descriptor) != 0) continue;
      if ((vendor != 0 || product != 0) && (descriptor.idVendor != vendor || descriptor.idProduct != product)) continue;
      if (FindPrinterInterface(list_[i]).found) found.push_back(list_[i]);
    }
    return found;
  }
  // Hands the context over to a line that keeps one of its devices.
  libusb_context* Release() {
    libusb_context* context = context_;
    libusb_free_device_list(list_, 1);  // the device kept holds a reference of its own
    list_ = nullptr;
    context_ = nullptr;
    return context;
  }

 private:
  libusb_context* context_ = nullptr;
  libusb_device** list_ = nullptr;
  std::size_t count_ = 0;
  int status_ = 0;
};

// The device's serial number; "" when it has none or it cannot be read.
std::string SerialOf(libusb_device_handle* handle, libusb_device* device) {
  libusb_device_descriptor descriptor {};
  unsigned char text[256];
  if (libusb_get_device_descriptor(device, &descriptor) != 0 || descriptor.iSerialNumber == 0) return "";
  const int length = libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, text, sizeof text);
  return length > 0 ? std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(length)) : "";
}

class UsbLine : public CommandLine {
 public:
  explicit UsbLine(int timeout_ms) : timeout_ms_(timeout_ms) {}
  ~UsbLine() override {
    if (forgotten_) return;  // a forked child's copy: the parent's claim is not ours to release
    // With the kernel driver detached automatically, the release attaches it again.
    if (claimed_) libusb_release_interface(handle_, interface_.number);
    if (handle_ != nullptr) libusb_close(handle_);
    if (device_ != nullptr) libusb_unref_device(device_);
    if (context_ != nullptr) libusb_exit(context_);
    if (lock_fd_ >= 0) close(lock_fd_);
  }
  UsbLine(const UsbLine&) = delete;
  UsbLine& operator=(const UsbLine&) = delete;

  bool Open(const Endpoint& endpoint, bool for_query, std::string* error);

  std::size_t DiscardStale() override;
  bool WriteAll(const unsigned char* bytes, std::size_t size, std::string* error) override;
  // Each transfer returns once the printer has taken its bytes.
  bool Finish(std::string*) override { return true; }
  void StartReply() override { reply_deadline_ = NowMs() + timeout_ms_; }
  void ForgetInChild() override {
    // libusb's objects are left as they are (never freed: they belong to the
    // parent's claim); only the lock's copy is closed.
    if (lock_fd_ >= 0) close(lock_fd_);
    lock_fd_ = -1;
    forgotten_ = true;
  }
  Result Read(unsigned char* buffer, std::size_t len, std::size_t* got, std::string* why) override;

 private:
  bool Find(const Endpoint& endpoint, std::string* error);
  bool Claim(int64_t deadline, std::string* error);
  // One bulk-in transfer; `got` 0 for a zero-length packet.
  int ReadPacket(unsigned timeout, int* got) {
    return libusb_bulk_transfer(handle_, interface_.in, chunk_.data(), kReadChunk, got, timeout);
  }

  int timeout_ms_;
  libusb_context* context_ = nullptr;
  libusb_device* device_ = nullptr;
  libusb_device_handle* handle_ = nullptr;
  PrinterInterface interface_;
  bool claimed_ = false;
  bool forgotten_ = false;
  int lock_fd_ = -1;
  int64_t reply_deadline_ = 0;
  std::vector<unsigned char> chunk_ = std::vector<unsigned char>(kReadChunk);
  std::size_t chunk_start_ = 0;  // the bytes read and not yet handed on
  std::size_t chunk_end_ = 0;
};

bool UsbLine::Find(const Endpoint& endpoint, std::string* error) {
  Devices devices;
  if (!devices.Ok(error)) return false;
  const std::string name = Describe(endpoint);
  std::vector<libusb_device*> printers = devices.Printers(endpoint.vendor, endpoint.product);
  if (printers.empty()) {
    *error = "no such device: no USB printer " + name + " is attached";
    return false;
  }
  if (endpoint.serial.empty() && printers.size() > 1) {
    *error = "refused: " + std::to_string(printers.size()) + " USB printers " + name +
             " are attached: name one by its serial number in the port map (NAME " + name +
             ":SERIAL); " + kPortsHint;
    return false;
  }
  for (libusb_device* printer : printers) {
    libusb_device_handle* handle = nullptr;
    const int opened = libusb_open(printer, &handle);
    if (opened == LIBUSB_ERROR_ACCESS) {
      *error = AccessDenied(printer);
      return false;
    }
    if (opened != 0) continue;  // gone since it was listed, or not ours to open
    if (endpoint.serial.empty() || SerialOf(handle, printer) == endpoint.serial) {
      handle_ = handle;
      device_ = libusb_ref_device(printer);
      context_ = devices.Release();
      return true;
    }
    libusb_close(handle);
  }
  *error = "no such device: no USB printer " + name + " is attached" +
           (endpoint.serial.empty() ? "" : std::string(" (") + kPortsHint + ")");
  return false;
}

bool UsbLine::Claim(int64_t deadline, std::string* error) {
  // Detached and claimed in one step (a detach, then a claim, races with the
  // driver); the release attaches it again. Not every system can detach.
  libusb_set_auto_detach_kernel_driver(handle_, 1);
  const int64_t since = NowMs();
  for (;;) {
    const int claimed = libusb_claim_interface(handle_, interface_.number);
    if (claimed == 0) break;
    if (claimed == LIBUSB_ERROR_BUSY && PauseBefore(deadline, kClaimRetryMs)) continue;
    switch (claimed) {
      case LIBUSB_ERROR_BUSY:
        // Our own lock is held: the claim is another program's.
        *error = ZIRORI_BUSY_MARKER "another program holds the printer (CUPS's USB backend or ipp-usb, for "
                 "instance): its USB interface " + std::to_string(interface_.number) + " stayed claimed for " +
                 std::to_string(NowMs() - since) + " ms";
        break;
      case LIBUSB_ERROR_ACCESS:
        *error = AccessDenied(device_);
        break;
      case LIBUSB_ERROR_NO_DEVICE:
        *error = "the printer was unplugged";
        break;
      default:
        *error = "cannot claim the printer's USB interface " + std::to_string(interface_.number) + ": " +
                 UsbError(claimed);
    }
    return false;
  }
  claimed_ = true;
  if (interface_.alt != 0) {
    const int selected = libusb_set_interface_alt_setting(handle_, interface_.number, interface_.alt);
    if (selected != 0) {
      *error = "cannot select the printer interface's setting " + std::to_string(interface_.alt) + ": " +
               UsbError(selected);
      return false;
    }
  }
  return true;
}

bool UsbLine::Open(const Endpoint& endpoint, bool for_query, std::string* error) {
  const int64_t deadline = HoldDeadline(timeout_ms_);
  if (!Find(endpoint, error)) return false;
  interface_ = FindPrinterInterface(device_);
  if (for_query && interface_.protocol != kBidirectional) {
    *error = "this printer is one-way (its USB printer interface has no way back): it cannot answer queries";
    return false;
  }
  unsigned char ports[kMaxPorts];
  const int depth = libusb_get_port_numbers(device_, ports, kMaxPorts);
  const std::string usb_device = UsbDeviceName(libusb_get_bus_number(device_), ports, depth < 0 ? 0 : depth);
  return LockUsbDevice(usb_device, timeout_ms_, deadline, &lock_fd_, error) && Claim(deadline, error);
}

std::size_t UsbLine::DiscardStale() {
  if (interface_.in == 0) return 0;
  std::size_t dropped = 0;
  int got = 0;
  while (dropped < kMaxStale && ReadPacket(kStaleReadMs, &got) == 0 && got > 0) dropped += static_cast<std::size_t>(got);
  return dropped;
}

bool UsbLine::WriteAll(const unsigned char* bytes, std::size_t size, std::string* error) {
  std::size_t sent = 0;
  while (sent < size) {
    const int piece = static_cast<int>(std::min(size - sent, kWriteChunk));
    int took = 0;
    // libusb takes a mutable buffer; a bulk-out transfer only reads it.
    const int status = libusb_bulk_transfer(handle_, interface_.out, const_cast<unsigned char*>(bytes + sent), piece,
                                            &took, static_cast<unsigned>(timeout_ms_));
    sent += static_cast<std::size_t>(took);
    if (status == 0 || (status == LIBUSB_ERROR_TIMEOUT && took > 0)) continue;
    const std::string where = " after " + std::to_string(sent) + " of " + std::to_string(size) + " bytes";
    if (status == LIBUSB_ERROR_TIMEOUT) {
      *error = "the printer took no byte within " + std::to_string(timeout_ms_) + " ms," + where;
    } else if (status == LIBUSB_ERROR_NO_DEVICE) {
      *error = "the printer was unplugged" + where;
    } else {
      *error = "the write failed" + where + ": " + UsbError(status);
    }
    return false;
  }
  return true;
}

ByteSource::Result UsbLine::Read(unsigned char* buffer, std::size_t len, std::size_t* got, std::string* why) {
  while (chunk_start_ == chunk_end_) {
    const unsigned left = Remaining(reply_deadline_);
    int count = 0;
    // libusb takes a timeout of 0 for none at all.
    const int status = left == 0 ? LIBUSB_ERROR_TIMEOUT : ReadPacket(left, &count);
    if (count > 0) {
      chunk_start_ = 0;
      chunk_end_ = static_cast<std::size_t>(count);
      break;
    }
    if (status == 0) continue;  // a zero-length packet: nothing yet
    if (status == LIBUSB_ERROR_TIMEOUT) {
      *why = "within " + std::to_string(timeout_ms_) + " ms";
      return Result::kTimeout;
    }
    if (status == LIBUSB_ERROR_NO_DEVICE) {
      *why = "the printer was unplugged";
      return Result::kEnd;
    }
    *why = UsbError(status);
    return Result::kError;
  }
  // The bytes beyond the frame stay here and go with the line.
  *got = std::min(len, chunk_end_ - chunk_start_);
  std::memcpy(buffer, chunk_.data() + chunk_start_, *got);
  chunk_start_ += *got;
  return Result::kData;
}

// Whether any usblp node exists (/dev/usb/lp*).
bool UsblpNodeExists() {
  DIR* folder = opendir("/dev/usb");
  if (folder == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(folder)) {
    if (std::strncmp(entry->d_name, "lp", 2) == 0) found = true;
  }
  closedir(folder);
  return found;
}

}  // namespace

std::unique_ptr<CommandLine> OpenUsbLine(const Endpoint& endpoint, int timeout_ms, bool for_query, std::string* error) {
  auto line = std::make_unique<UsbLine>(timeout_ms);
  if (!line->Open(endpoint, for_query, error)) return nullptr;
  return line;
}

bool OnlyUsbPrinter(Endpoint* endpoint, std::string* error) {
  if (UsblpNodeExists()) return false;  // the node's own diagnostic stands
  Devices devices;
  if (!devices.Ok(error)) return false;
  const std::vector<libusb_device*> printers = devices.Printers(0, 0);
  if (printers.size() != 1) {
    if (printers.size() > 1) {
      *error = "refused: no usblp node exists and " + std::to_string(printers.size()) +
               " USB printers are attached, so USB001 could reach the wrong one: name it usb:VVVV:PPPP, or "
               "usb:VVVV:PPPP:SERIAL in the port map; " + kPortsHint;
    }
    return false;
  }
  libusb_device_descriptor descriptor {};
  libusb_get_device_descriptor(printers.front(), &descriptor);
  endpoint->kind = Endpoint::Kind::kUsb;
  endpoint->vendor = descriptor.idVendor;
  endpoint->product = descriptor.idProduct;
  return true;
}

}  // namespace zirori::device
