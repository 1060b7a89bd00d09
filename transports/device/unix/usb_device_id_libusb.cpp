/*
 * Fetches a printer's device ID with a single control transfer, over a libusb context opened just
 * for that call. ReadUsbDeviceId finds the device by bus number and address, opens it, sends the
 * request without claiming the interface, and strips the two length bytes from the reply. Local
 * smart pointers own what it acquires, so the early returns release it too.
 */
#include <libusb.h>

#include <algorithm>
#include <memory>

#include "port_listing.h"
#include "usb_device_id.h"

namespace zirori::device {
namespace {

// The printer class's GET_DEVICE_ID: class, interface, device to host.
constexpr uint8_t kRequestType = LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE;
constexpr uint8_t kGetDeviceId = 0;
constexpr unsigned kTimeoutMs = 1000;
// The ID's own length field is two bytes, big-endian, and counts itself.
constexpr int kMaxDeviceId = 1023;

struct ContextDeleter {
  void operator()(libusb_context* context) const { libusb_exit(context); }
};
struct ListDeleter {
  void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
struct HandleDeleter {
  void operator()(libusb_device_handle* handle) const { libusb_close(handle); }
};

}  // namespace

bool ReadUsbDeviceId(const UsbInterfaceAddress& where, std::string* id, std::string* error) {
  libusb_context* raw = nullptr;
  if (int result = libusb_init(&raw); result != 0) {
    *error = std::string("libusb: ") + libusb_strerror(static_cast<libusb_error>(result));
    return false;
  }
  // Declared before the list and the handle, so it is destroyed after them: libusb needs handles
  // closed and device references dropped before libusb_exit.
  const std::unique_ptr<libusb_context, ContextDeleter> context(raw);
  libusb_device** devices = nullptr;
  const ssize_t count = libusb_get_device_list(context.get(), &devices);
  const std::unique_ptr<libusb_device*, ListDeleter> list(devices);
  libusb_device* device = nullptr;
  // A failed listing gives a negative count, so the loop is skipped and the null check below
  // reports it. The pointer found is borrowed from the list.
  for (ssize_t i = 0; i < count; ++i) {
    if (libusb_get_bus_number(devices[i]) == where.bus && libusb_get_device_address(devices[i]) == where.address) {
      device = devices[i];
    }
  }
  if (device == nullptr) {
    *error = "libusb does not see the device";
    return false;
  }
  libusb_device_handle* opened = nullptr;
  if (int result = libusb_open(device, &opened); result != 0) {
    *error = std::string("libusb: cannot open the device: ") + libusb_strerror(static_cast<libusb_error>(result));
    return false;
  }
  const std::unique_ptr<libusb_device_handle, HandleDeleter> handle(opened);
  unsigned char buffer[kMaxDeviceId + 1] = {};
  // wValue is the configuration's index; wIndex the interface, then the alternate setting.
  const int got = libusb_control_transfer(handle.get(), kRequestType, kGetDeviceId, 0,
                                          static_cast<uint16_t>(where.interface << 8 | where.alternate), buffer,
                                          kMaxDeviceId, kTimeoutMs);
  if (got < 0) {
    *error = std::string("libusb: GET_DEVICE_ID failed: ") + libusb_strerror(static_cast<libusb_error>(got));
    return false;
  }
  // The smaller of the bytes received and the length the printer states, so a short transfer never
  // passes off unfilled buffer as ID. A header of 00 6B states 107: the ID is then 105 characters,
  // or 62 if only 64 bytes came.
  const int length = got >= 2 ? std::min(got, buffer[0] << 8 | buffer[1]) : 0;
  if (length < 2) {
    *error = "the printer gave no device ID";
    return false;
  }
  id->assign(reinterpret_cast<const char*>(buffer) + 2, static_cast<std::size_t>(length - 2));
  return true;
}

bool LibusbBuiltIn() { return true; }

}  // namespace zirori::device
