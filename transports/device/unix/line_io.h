// One command's line to a printer: a checked device opened and locked, or a
// TCP connection with its endpoint's lock file; every wait bounded by a
// deadline and safe against interrupted calls. Closed when destroyed, which
// lets the lock go.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "command_line.h"
#include "endpoint_checks.h"
#include "port_names.h"

namespace zirori::device {

// read(2) as a line calls it; a parameter so that a test can stand in for
// what a device this machine lacks (a USB printer node) returns.
using ReadCall = ssize_t (*)(int fd, void* buffer, std::size_t size);
ssize_t SystemRead(int fd, void* buffer, std::size_t size);

// The wait for what one process may hold at a time (the printer's lock, the
// usblp node's one open, a USB interface's claim) ends at this deadline.
int64_t HoldDeadline(int timeout_ms);
// Pauses briefly (at most `pause_ms`) and says true while the deadline is ahead: try again.
bool PauseBefore(int64_t deadline, int pause_ms = 5);
// Takes the flock on `fd` by the deadline; false with the "busy: " reason.
bool LockBy(int fd, int timeout_ms, int64_t deadline, std::string* error);
// Opens and takes the lock file of a USB device ("1-1.4") by the deadline;
// `lock_fd` stays -1 when the file cannot be used.
bool LockUsbDevice(const std::string& usb_device, int timeout_ms, int64_t deadline, int* lock_fd, std::string* error);

class Line : public CommandLine {
 public:
  explicit Line(int timeout_ms, ReadCall read_call = SystemRead) : timeout_ms_(timeout_ms), read_(read_call) {}
  ~Line() override;
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // Opens the device that CheckDevicePath approved, makes sure it is still
  // that device, takes its lock and puts a tty in raw mode. A USB printer
  // node (its kind as checked) reads as the usblp driver answers.
  bool OpenDevice(const CheckedDevice& device, std::string* error);
  // Resolves the host, then for each address in turn takes its lock file
  // and connects. A lock file that cannot be used adds to `notice`, and the
  // exchange goes ahead without it.
  bool Connect(const Endpoint& endpoint, std::string* error, std::string* notice);
  // Reads and drops whatever is already waiting on the line; returns the count.
  std::size_t DiscardStale() override;
  bool WriteAll(const unsigned char* bytes, std::size_t size, std::string* error) override;
  // Waits until the bytes written have left: the socket's send queue is
  // empty (given up when it shrinks by nothing for a timeout), or the
  // device takes more (within a timeout).
  bool Finish(std::string* error) override;
  // Starts the reply's deadline; Read gives up when it passes.
  void StartReply() override;
  void ForgetInChild() override;
  Result Read(unsigned char* buffer, std::size_t len, std::size_t* got, std::string* why) override;

 private:
  // False after a short pause while the deadline is ahead; else true, with the "busy: " reason.
  bool Busy(int64_t deadline, std::string* error) const;
  bool ConnectAddress(const void* address, unsigned length, int64_t deadline, std::string* error);
  // The lock of one address: false only when another holds it past the wait.
  bool LockAddress(const std::string& folder, const void* address, unsigned length, int64_t deadline,
                   std::string* error, std::string* notice);
  // Why the reply ended when the far end went away.
  const char* Gone() const;

  enum class Kind { kSocket, kDevice, kUsbPrinter };
  int timeout_ms_;
  ReadCall read_;
  int fd_ = -1;
  int lock_fd_ = -1;
  Kind kind_ = Kind::kDevice;
  int64_t reply_deadline_ = 0;
};

}  // namespace zirori::device
