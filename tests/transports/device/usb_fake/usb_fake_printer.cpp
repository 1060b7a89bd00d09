/*
 * Plays USB printers through umockdev, answering the usbfs ioctls of a program that opens their
 * device nodes. Start makes the testbed that Add needs; Add attaches an ioctl handler and then
 * describes the device. HandleIoctl passes transfers to Submit: bulk-out bytes run through the
 * command reader into the simulator, whose replies queue up as packets, and Pump moves these into
 * waiting bulk-in transfers, which the client collects through Reap. One mutex in State guards
 * what the handlers share with Set, Log and ClearLog.
 */
#include "usb_fake_printer.h"

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "command_reader.h"
#include "printer_log.h"
#include "sim_engine.h"
#include "wire.h"

namespace zirori::usb_fake {
namespace {

constexpr uint8_t kPrinterClass = 7;
constexpr uint8_t kPrinterSubclass = 1;
constexpr uint16_t kHighSpeedPacket = 512;
constexpr unsigned char kBulkOut = 0x01;
// The top bit of an endpoint address gives the direction: set for device to host, clear for host
// to device.
constexpr unsigned char kBulkIn = 0x82;
// A split reply goes in packets of this many bytes (each a short packet, so
// each ends its bulk-in transfer).
constexpr std::size_t kSplitPacket = 3;
constexpr std::size_t kSetupSize = 8;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kStringDescriptor = 3;
constexpr uint8_t kClassInterfaceIn = 0xA1;
constexpr uint8_t kGetDeviceId = 0;
constexpr uint16_t kEnglishUs = 0x0409;

// Low byte first, the order USB uses in its descriptors: 0x0409 becomes 09 04.
void Put16(std::string* bytes, uint16_t value) {
  bytes->push_back(static_cast<char>(value & 0xff));
  bytes->push_back(static_cast<char>(value >> 8));
}

// Takes ints so that literals, constants and computed sizes can be mixed. Just the low byte of
// each is kept, so a wider value has to be split or go through Put16.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// An endpoint descriptor of 7 bytes: type 5, the address, 2 for a bulk endpoint, the packet size
// and an interval of 0.
std::string Endpoint(unsigned char address) {
  std::string bytes = Bytes({7, 5, address, 2});
  Put16(&bytes, kHighSpeedPacket);
  bytes.push_back(0);
  return bytes;
}

// Protocol 2 is the two-way printer interface with both endpoints; otherwise there is only
// bulk-out. The endpoint count in the descriptor must match the endpoints appended, or a parser
// would read past or short of them.
std::string InterfaceSetting(int alt, int protocol) {
  const bool both = protocol == 2;
  std::string bytes = Bytes({9, 4, 0, alt, both ? 2 : 1, kPrinterClass, kPrinterSubclass, protocol, 0});
  bytes += Endpoint(kBulkOut);
  if (both) bytes += Endpoint(kBulkIn);
  return bytes;
}

// The device descriptor and its one configuration, as sysfs's descriptors file holds them.
std::string Descriptors(const UsbPrinterSpec& spec) {
  std::string device = Bytes({18, 1, 0x00, 0x02, 0, 0, 0, 64});
  Put16(&device, spec.vendor);
  Put16(&device, spec.product);
  // 1, 2 and 3 are the string indexes of manufacturer, model and serial, which Control looks up in
  // the same order. Index 0 in the serial's place tells the host that there is none.
  device += Bytes({0x00, 0x01, 1, 2, spec.serial.empty() ? 0 : 3, 1});
  std::string settings = InterfaceSetting(0, 1);
  if (!spec.one_way) settings += InterfaceSetting(1, 2);
  std::string config = Bytes({9, 2});
  // The total covers the configuration's own 9 bytes and all that follows it: 9 + 16 + 23 = 48 for
  // a two-way printer, 9 + 16 = 25 for a one-way one.
  Put16(&config, static_cast<uint16_t>(9 + settings.size()));
  // The interface count stays 1 with two settings, because they are alternates of the same
  // interface 0.
  config += Bytes({1, 1, 0, 0xC0, 50});
  return device + config + settings;
}

std::string Hex(const std::string& bytes) {
  std::string text;
  char pair[3];
  // Read as unsigned char, so that a byte from 0x80 up is not sign-extended and still prints as
  // its own two digits.
  for (unsigned char byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

// Fills with zeros on the left: 2 in width 3 gives "002". The max keeps the count from going
// negative, so a longer number is returned unchanged.
std::string Padded(unsigned value, int width) {
  std::string text = std::to_string(value);
  return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(text.size()))), '0') + text;
}

// One transfer of a client. Copying it takes no new references, so a transfer may stand in only
// one of the queues at a time and must be passed to Unref exactly once.
struct Urb {
  UMockdevIoctlClient* client = nullptr;
  UMockdevIoctlData* data = nullptr;    // the struct usbdevfs_urb, resolved (a reference of ours)
  UMockdevIoctlData* buffer = nullptr;  // its buffer, resolved (a reference of ours)
  usbdevfs_urb* urb() const { return reinterpret_cast<usbdevfs_urb*>(data->data); }
};

void Unref(const Urb& urb) {
  g_object_unref(urb.buffer);
  g_object_unref(urb.data);
}

}  // namespace

// One printer and its traffic. The signal handlers hold a raw pointer to it, so it must stay at
// its address, which is why State keeps devices by unique_ptr.
struct FakeUsbPrinters::Device {
  UsbPrinterSpec spec;
  UsbPrinterBehaviour behaviour;
  std::string node;  // /dev/bus/usb/BBB/DDD
  UMockdevIoctlBase* handler = nullptr;
  // Points back to the owner, through which the handlers reach the shared mutex.
  FakeUsbPrinters::State* state = nullptr;
  printer::CommandReader reader{sim::IsWriteCommand};
  bool refused = false;                     // the write underway was refused by the engine
  UMockdevIoctlClient* claimed_by = nullptr;  // the open file that holds the interface
  std::deque<std::string> packets;          // the replies' transfers still to send, in order
  std::vector<Urb> pending;                 // bulk-in transfers waiting for bytes
  std::deque<Urb> done;                     // transfers completed, to be reaped
  std::vector<std::string> log;
};

// Devices keep the order of Add, and their position here is the index that Set, Log and ClearLog
// take.
struct FakeUsbPrinters::State {
  std::mutex mutex;
  UMockdevTestbed* testbed = nullptr;
  std::vector<std::unique_ptr<Device>> devices;
};

namespace {

using Device = FakeUsbPrinters::Device;

// Queues a transfer for Reap with a status of 0 or a negative errno. A caller that found it in
// `pending` must take it out first, or its references would be given back twice.
void Complete(Device* device, const Urb& urb, int status, int length) {
  urb.urb()->status = status;
  urb.urb()->actual_length = length;
  device->done.push_back(urb);
}

// Hands reply bytes to the bulk-in transfers waiting for them.
void Pump(Device* device) {
  // Transfers and packets are both served oldest first, and a transfer takes from one packet only,
  // so a short packet ends it even with room left.
  while (!device->pending.empty() && !device->packets.empty()) {
    const Urb urb = device->pending.front();
    device->pending.erase(device->pending.begin());
    std::string& packet = device->packets.front();
    const std::size_t room = static_cast<std::size_t>(urb.urb()->buffer_length);
    // What does not fit stays at the front for the next transfer: a 20-byte packet meets a 16-byte
    // buffer as 16 and then 4. An empty packet completes its transfer with 0 bytes.
    const std::size_t count = std::min(room, packet.size());
    std::memcpy(urb.buffer->data, packet.data(), count);
    packet.erase(0, count);
    if (packet.empty()) device->packets.pop_front();
    device->log.push_back("in " + std::to_string(count));
    Complete(device, urb, 0, static_cast<int>(count));
  }
}

// Only queues the packets; the Pump after Submit in HandleIoctl hands them out. Split, a 16-byte
// frame becomes an empty packet, five of 3 bytes and one of 1.
void Reply(Device* device, const std::string& frame) {
  if (!device->behaviour.split) {
    device->packets.push_back(frame);
    return;
  }
  device->packets.push_back("");  // a zero-length packet: nothing yet
  for (std::size_t at = 0; at < frame.size(); at += kSplitPacket) device->packets.push_back(frame.substr(at, kSplitPacket));
}

// A bulk-out transfer's bytes, read as a printer reads its command stream.
void Received(Device* device, const char* bytes, std::size_t size) {
  device->log.push_back("out " + std::to_string(size));
  // The reader keeps its place between calls, so a command may be spread over several transfers
  // and one transfer may hold several commands.
  for (const printer::Step& step : device->reader.Feed(bytes, size)) {
    printer::LogEntry entry;
    if (printer::EntryOf(step, "usb", &entry)) device->log.push_back(printer::LogLine(entry));
    // Skipped and dropped bytes leave at most a log line; only queries and writes reach the
    // simulator.
    if (step.kind != printer::Step::Kind::kQuery && step.kind != printer::Step::Kind::kWrite) continue;
    const bool query = step.kind == printer::Step::Kind::kQuery;
    // Once a piece of a write is refused, the rest of it is swallowed up to its last piece. If the
    // first of three is refused, the second and third never reach the engine, and the third clears
    // the flag.
    if (!query && device->refused) {
      device->refused = !step.last;
      continue;
    }
    const std::string state = device->spec.state_path.empty() ? sim::CurrentStatePath() : device->spec.state_path;
    const sim::EngineResult result =
        sim::ExchangeOnStateFile(state, device->spec.port_key, query,
                                 reinterpret_cast<const unsigned char*>(step.bytes.data()), step.bytes.size());
    if (!result.ok) {
      device->log.push_back("refused by the printer: " + result.error);
      // A refused query or a refused last piece has nothing left to swallow, so the flag stays
      // clear for the next command.
      device->refused = !query && !step.last;
      continue;
    }
    // Writes get no reply. A silent printer still runs the query on the state file and only
    // withholds the frame.
    if (query && !device->behaviour.silent) Reply(device, wire::LengthField(result.reply.size()) + result.reply);
  }
}

// A control transfer on endpoint 0: the setup packet, then its data stage.
int Control(Device* device, const Urb& urb) {
  auto* bytes = reinterpret_cast<unsigned char*>(urb.buffer->data);
  const int length = urb.urb()->buffer_length;
  if (length < static_cast<int>(kSetupSize)) return -1;
  const uint8_t request_type = bytes[0];
  const uint8_t request = bytes[1];
  // The setup packet's fields are little-endian. For a string descriptor the high byte of the
  // value is the type and the low byte the index: 0x0302 asks for string 2.
  const unsigned value = bytes[2] | (bytes[3] << 8);
  const unsigned wanted = bytes[6] | (bytes[7] << 8);
  std::string answer;
  if (request_type == kClassInterfaceIn && request == kGetDeviceId) {
    device->log.push_back("control get-device-id");
    // An ID of 100 characters gives a size of 102, sent as 00 66.
    const std::size_t size = device->spec.device_id.size() + 2;  // big-endian length, itself included
    answer = Bytes({static_cast<int>(size >> 8), static_cast<int>(size & 0xff)}) + device->spec.device_id;
  } else if (request_type == 0x80 && request == kGetDescriptor && (value >> 8) == kStringDescriptor) {
    const unsigned index = value & 0xff;
    device->log.push_back("control string " + std::to_string(index));
    // Index 0 asks for the list of languages and is answered before the array is read, so its null
    // entry is not dereferenced.
    const std::string* texts[] = {nullptr, &device->spec.manufacturer, &device->spec.model, &device->spec.serial};
    if (index == 0) {
      answer = Bytes({4, kStringDescriptor});
      Put16(&answer, kEnglishUs);
    } else if (index < 4 && !texts[index]->empty()) {
      // Two header bytes and two for each character, so "ABC" takes 8. The size must fit in one
      // byte, which leaves room for 126 characters.
      answer = Bytes({static_cast<int>(2 + 2 * texts[index]->size()), kStringDescriptor});
      for (char c : *texts[index]) Put16(&answer, static_cast<unsigned char>(c));
    } else {
      return -EPIPE;  // a stall: no such string
    }
  } else {
    device->log.push_back("control refused " + std::to_string(request_type) + " " + std::to_string(request));
    return -EPIPE;
  }
  // The shortest of three limits: the answer, what the host asked for, and the room behind the
  // setup packet. A host may ask for just the first bytes to learn the length. The check at the
  // top keeps the subtraction from wrapping.
  const std::size_t count = std::min<std::size_t>({answer.size(), wanted, static_cast<std::size_t>(length) - kSetupSize});
  std::memcpy(bytes + kSetupSize, answer.data(), count);
  return static_cast<int>(count);
}

void Submit(Device* device, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  Urb urb;
  urb.client = client;
  // Both resolved blocks are held beyond this ioctl, as the transfer lives until it is reaped, its
  // client goes or the printers are destroyed.
  urb.data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
  urb.buffer = umockdev_ioctl_data_resolve(urb.data, offsetof(usbdevfs_urb, buffer),
                                           static_cast<gsize>(urb.urb()->buffer_length), nullptr);
  const unsigned char endpoint = urb.urb()->endpoint;
  // Control and bulk-out transfers are complete when the submit returns; a transfer on another
  // endpoint waits in `pending` until there are bytes for it.
  if (urb.urb()->type == USBDEVFS_URB_TYPE_CONTROL) {
    const int got = Control(device, urb);
    Complete(device, urb, got < 0 ? got : 0, got < 0 ? 0 : got);
  } else if (endpoint == kBulkOut) {
    Received(device, reinterpret_cast<const char*>(urb.buffer->data), static_cast<std::size_t>(urb.urb()->buffer_length));
    Complete(device, urb, 0, urb.urb()->buffer_length);
  } else {
    device->pending.push_back(urb);
    Pump(device);
  }
}

// Takes the caller's oldest completed transfer, so one client never gets another's. False means
// that there is none yet.
bool Reap(Device* device, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  auto found = std::find_if(device->done.begin(), device->done.end(), [&](const Urb& urb) { return urb.client == client; });
  if (found == device->done.end()) return false;
  const Urb urb = *found;
  device->done.erase(found);
  UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
  // The client gets back the address of its own URB, by which it recognises the transfer. Our
  // references are dropped only after that.
  umockdev_ioctl_data_set_ptr(pointer, 0, urb.data);
  g_object_unref(pointer);
  Unref(urb);
  return true;
}

bool Discard(Device* device, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  // The ioctl's argument is itself the URB's address in the client, so it is compared with where
  // the pending transfer was resolved from.
  const gulong address = reinterpret_cast<gulong>(*reinterpret_cast<void**>(arg->data));
  auto found = std::find_if(device->pending.begin(), device->pending.end(),
                            [&](const Urb& urb) { return urb.client == client && urb.data->client_addr == address; });
  if (found == device->pending.end()) return false;
  const Urb urb = *found;
  device->pending.erase(found);
  device->log.push_back("in cancelled");
  // A cancelled transfer is still reaped like the others, with -ENOENT telling that it was
  // discarded. One already completed is not found above and gives EINVAL.
  Complete(device, urb, -ENOENT, 0);
  return true;
}

// Claims the interface for `client` (the one usbfs file); the kernel driver
// bound to it is detached by the claim that says so.
int Claim(Device* device, UMockdevIoctlClient* client, unsigned interface) {
  // The holder may claim again without an error; another client is refused until a release or
  // until the holder's file is closed. Errors are positive here, as HandleIoctl passes them on as
  // errno.
  if (device->behaviour.busy || (device->claimed_by != nullptr && device->claimed_by != client)) {
    device->log.push_back("claim " + std::to_string(interface) + " refused: busy");
    return EBUSY;
  }
  device->claimed_by = client;
  device->log.push_back("claim " + std::to_string(interface));
  return 0;
}

gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
  auto* device = static_cast<Device*>(data);
  // Held for the whole request, including the simulator's work on the state file, so the helpers
  // called below must not take it again.
  std::lock_guard<std::mutex> lock(device->state->mutex);
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  int error = 0;
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
      *reinterpret_cast<guint32*>(caps->data) = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                                USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
      g_object_unref(caps);
      break;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM: {
      // The argument of both requests starts with the interface number, so reading one unsigned
      // serves either.
      UMockdevIoctlData* number = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
      error = Claim(device, client, *reinterpret_cast<unsigned*>(number->data));
      g_object_unref(number);
      break;
    }
    case USBDEVFS_RELEASEINTERFACE: {
      UMockdevIoctlData* number = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
      if (device->claimed_by == client) {
        device->claimed_by = nullptr;
        device->log.push_back("release " + std::to_string(*reinterpret_cast<unsigned*>(number->data)));
      } else {
        error = EINVAL;
      }
      g_object_unref(number);
      break;
    }
    case USBDEVFS_SETINTERFACE: {
      UMockdevIoctlData* setting = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_setinterface), nullptr);
      const auto* chosen = reinterpret_cast<usbdevfs_setinterface*>(setting->data);
      // A one-way printer has only setting 0, a two-way one 0 and 1, as in Descriptors. The choice
      // needs the claim and is logged, not stored.
      const unsigned settings = device->spec.one_way ? 1 : 2;
      if (device->claimed_by != client || chosen->altsetting >= settings) {
        error = EINVAL;
      } else {
        device->log.push_back("alt " + std::to_string(chosen->interface) + " " + std::to_string(chosen->altsetting));
      }
      g_object_unref(setting);
      break;
    }
    case USBDEVFS_IOCTL: {
      UMockdevIoctlData* command = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
      const auto* call = reinterpret_cast<usbdevfs_ioctl*>(command->data);
      // Only the request to bind the kernel driver again is taken, and it is just logged;
      // GETDRIVER works from the claim alone.
      if (call->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
        device->log.push_back("attach-driver " + std::to_string(call->ifno));
      } else {
        error = ENOTTY;
      }
      g_object_unref(command);
      break;
    }
    case USBDEVFS_GETDRIVER: {
      UMockdevIoctlData* query = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
      auto* driver = reinterpret_cast<usbdevfs_getdriver*>(query->data);
      // While a client holds the claim the driver is usbfs; after the release the spec's driver
      // shows again, and an empty name means that none is bound.
      const std::string name = device->claimed_by != nullptr ? "usbfs" : device->spec.driver;
      if (name.empty()) {
        error = ENODATA;
      } else {
        std::snprintf(driver->driver, sizeof driver->driver, "%s", name.c_str());
      }
      g_object_unref(query);
      break;
    }
    case USBDEVFS_SUBMITURB:
      Submit(device, client, arg);
      // A bulk-out transfer may just have queued a reply for a bulk-in that was already waiting,
      // and Submit pumps only when it adds a waiting transfer.
      Pump(device);
      break;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      // Neither request blocks here: with nothing completed, both end at once with EAGAIN.
      if (!Reap(device, client, arg)) error = EAGAIN;
      break;
    case USBDEVFS_DISCARDURB:
      if (!Discard(device, client, arg)) error = EINVAL;
      break;
    case USBDEVFS_CLEAR_HALT:
    // Acknowledged without effect, since no halted state is kept for an endpoint.
    case USBDEVFS_RESETEP:
      break;
    default:
      std::fprintf(stderr, "usb fake device %s: ioctl 0x%lx is not answered\n", device->node.c_str(), request);
      // The request is left uncompleted here, and FALSE tells umockdev that this handler did not
      // take it.
      return FALSE;
  }
  umockdev_ioctl_client_complete(client, error == 0 ? 0 : -1, error);
  return TRUE;
}

// A closed usbfs file releases its claim and its transfers.
void Vanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
  auto* device = static_cast<Device*>(data);
  std::lock_guard<std::mutex> lock(device->state->mutex);
  if (device->claimed_by == client) device->claimed_by = nullptr;
  auto mine = [client](const Urb& urb) { return urb.client == client; };
  // References are given back before the erase, because remove_if leaves unspecified values behind
  // its new end. Queued reply packets and the reader's place belong to the device and stay.
  for (const Urb& urb : device->pending) {
    if (mine(urb)) Unref(urb);
  }
  for (const Urb& urb : device->done) {
    if (mine(urb)) Unref(urb);
  }
  device->pending.erase(std::remove_if(device->pending.begin(), device->pending.end(), mine), device->pending.end());
  device->done.erase(std::remove_if(device->done.begin(), device->done.end(), mine), device->done.end());
}

}  // namespace

FakeUsbPrinters::FakeUsbPrinters() : state_(std::make_unique<State>()) {}

FakeUsbPrinters::~FakeUsbPrinters() {
  if (state_->testbed != nullptr) g_object_unref(state_->testbed);  // detaches the handlers first
  for (auto& device : state_->devices) {
    // Transfers that no client reaped still hold their two references each.
    for (const Urb& urb : device->pending) Unref(urb);
    for (const Urb& urb : device->done) Unref(urb);
    if (device->handler != nullptr) g_object_unref(device->handler);
  }
}

// Has to succeed before Add or Environment is called, as both use the testbed without checking it.
bool FakeUsbPrinters::Start(std::string* error) {
  state_->testbed = umockdev_testbed_new();
  if (state_->testbed == nullptr) *error = "umockdev cannot make a testbed";
  return state_->testbed != nullptr;
}

bool FakeUsbPrinters::Add(const UsbPrinterSpec& spec, std::string* error) {
  auto device = std::make_unique<Device>();
  device->spec = spec;
  device->state = state_.get();
  // Addresses follow the order of adding, whatever the bus: the first device gets 2 (node
  // .../002), the next 3. A device that could not be added uses up no address.
  const unsigned address = 2 + static_cast<unsigned>(state_->devices.size());
  const std::string bus = Padded(spec.bus, 3);
  const std::string number = Padded(address, 3);
  device->node = "/dev/bus/usb/" + bus + "/" + number;
  device->handler = umockdev_ioctl_base_new();
  // The raw pointer stays good when the unique_ptr is moved into the list below, as the Device
  // itself does not move.
  g_signal_connect_after(device->handler, "handle-ioctl", G_CALLBACK(HandleIoctl), device.get());
  g_signal_connect(device->handler, "client-vanished", G_CALLBACK(Vanished), device.get());
  // The handler first, so that a client finds it as soon as the device appears.
  if (!umockdev_testbed_attach_ioctl(state_->testbed, device->node.c_str(), device->handler, nullptr)) {
    *error = "umockdev cannot attach the handler of " + device->node;
    return false;
  }
  // Four hex digits and the terminating zero.
  char vendor[5];
  char product[5];
  std::snprintf(vendor, sizeof vendor, "%04x", spec.vendor);
  std::snprintf(product, sizeof product, "%04x", spec.product);
  const std::string name = std::to_string(spec.bus) + "-" + std::to_string(spec.port);
  const std::string path = "/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(spec.bus) + "/" + name;
  // umockdev's device format: P is the sysfs path, N the node, E a property, A an attribute, H a
  // binary attribute in hex, L a link, and an empty line ends a device. The doubled backslash
  // leaves a literal \n for umockdev to turn into a newline. The interface list here must agree
  // with the settings in Descriptors.
  std::string text = "P: " + path + "\nN: bus/usb/" + bus + "/" + number +
                     "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=" + bus +
                     "\nE: DEVNUM=" + number + "\nE: DEVNAME=" + device->node + "\nE: PRODUCT=" + std::string(vendor) +
                     "/" + product + "/100\nE: ID_USB_INTERFACES=:070101:" + (spec.one_way ? "" : "070102:") +
                     "\nA: busnum=" + std::to_string(spec.bus) + "\\n\nA: devnum=" + std::to_string(address) +
                     "\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\nA: bNumInterfaces= 1\\n\nA: idVendor=" +
                     vendor + "\\n\nA: idProduct=" + product + "\\n\nA: manufacturer=" + spec.manufacturer +
                     "\\n\nA: product=" + spec.model + "\\n\n" +
                     (spec.serial.empty() ? "" : "A: serial=" + spec.serial + "\\n\n") +
                     "H: descriptors=" + Hex(Descriptors(spec)) + "\n\n" +
                     // Its printer interface, with the kernel driver bound to it.
                     "P: " + path + "/" + name + ":1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n" +
                     (spec.driver.empty() ? ""
                                          : "E: DRIVER=" + spec.driver + "\nL: driver=../../../../../../bus/usb/drivers/" +
                                                spec.driver + "\n") +
                     "A: bInterfaceNumber=00\\n\nA: bAlternateSetting= 0\\n\nA: bInterfaceClass=07\\n\n"
                     "A: bInterfaceSubClass=01\\n\nA: bInterfaceProtocol=01\\n\n";
  GError* failure = nullptr;
  if (!umockdev_testbed_add_from_string(state_->testbed, text.c_str(), &failure)) {
    *error = "umockdev cannot add " + device->node + ": " + (failure != nullptr ? failure->message : "?");
    if (failure != nullptr) g_error_free(failure);
    return false;
  }
  // Listed only once umockdev has accepted the device, so an index always stands for one that was
  // fully added.
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->devices.push_back(std::move(device));
  return true;
}

void FakeUsbPrinters::Set(std::size_t device, const UsbPrinterBehaviour& behaviour) {
  // Waits for an ioctl in progress, so the new behaviour holds from the next one on; packets
  // already queued go out as they are. An index out of range throws.
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->devices.at(device)->behaviour = behaviour;
}

std::vector<std::pair<std::string, std::string>> FakeUsbPrinters::Environment() const {
  gchar* root = umockdev_testbed_get_root_dir(state_->testbed);
  const char* preload = g_getenv("LD_PRELOAD");
  // A preload that is already set is kept behind umockdev's, joined by a colon. The root is copied
  // into its string here, before it is freed below.
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"LD_PRELOAD", std::string("libumockdev-preload.so.0") + (preload != nullptr && *preload ? ":" + std::string(preload) : "")},
      {"UMOCKDEV_DIR", root}};
  g_free(root);
  return pairs;
}

std::vector<std::string> FakeUsbPrinters::Log(std::size_t device) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Returned as a copy, which the caller can read after the lock is gone while the device logs on.
  return state_->devices.at(device)->log;
}

void FakeUsbPrinters::ClearLog(std::size_t device) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Empties only the log; the claim, the queued packets and the waiting transfers are untouched.
  state_->devices.at(device)->log.clear();
}

}  // namespace zirori::usb_fake
