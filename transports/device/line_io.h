// One command's line to a printer: a checked device opened and locked, or a
// TCP connection with its endpoint's lock file; every wait bounded by a
// deadline and safe against interrupted calls. Closed when destroyed, which
// lets the lock go.
#pragma once

#include <cstdint>
#include <string>

#include "endpoint_checks.h"
#include "frame_reader.h"
#include "port_names.h"

namespace zirori::device {

class Line : public ByteSource {
 public:
  explicit Line(int timeout_ms) : timeout_ms_(timeout_ms) {}
  ~Line() override;
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // Opens the device that CheckDevicePath approved, makes sure it is still
  // that device, takes its lock and puts a tty in raw mode.
  bool OpenDevice(const CheckedDevice& device, std::string* error);
  // Takes the endpoint's lock file, resolves the host and connects.
  bool Connect(const Endpoint& endpoint, std::string* error);
  // Reads and drops whatever is already waiting on the line; returns the count.
  std::size_t DiscardStale();
  bool WriteAll(const unsigned char* bytes, std::size_t size, std::string* error);
  // Waits until the bytes written have left: the socket's send queue is
  // empty (given up when it shrinks by nothing for a timeout), or the
  // device takes more (within a timeout).
  bool Finish(std::string* error);
  // Starts the reply's deadline; Read gives up when it passes.
  void StartReply();
  Result Read(unsigned char* buffer, std::size_t len, std::size_t* got, std::string* why) override;

 private:
  // The wait for the printer's lock (and for the USB printer node's one open) ends then.
  int64_t LockDeadline() const;
  // False after a short pause while the deadline is ahead; else true, with the "busy: " reason.
  bool Busy(int64_t deadline, std::string* error) const;
  bool LockWithin(int fd, int64_t deadline, std::string* error);
  bool ConnectAddress(const void* address, unsigned length, int64_t deadline, std::string* error);

  int timeout_ms_;
  int fd_ = -1;
  int lock_fd_ = -1;
  bool socket_ = false;
  int64_t reply_deadline_ = 0;
};

}  // namespace zirori::device
