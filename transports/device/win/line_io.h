// One command's line to a printer on Windows: a COM port or a USB printer
// interface opened for overlapped transfers after its lock file is taken,
// or a Winsock connection with its endpoint's lock file; every wait bounded
// by a deadline. Closed when destroyed, which lets the lock go.
#pragma once

#include <cstdint>
#include <string>

#include "command_line.h"
#include "endpoint_checks.h"
#include "port_names.h"

namespace zirori::device {

// One overlapped read as a device line makes it: ReadFile on `handle`
// signalling `event`, waited for `wait_ms` at most, then cancelled
// (CancelIoEx) and waited for until the cancel is done. Returns 0 with the
// count in `*got` (which may be 0), or the Win32 error. A parameter so that
// a test can stand in for what a device this machine lacks returns.
using ReadCall = unsigned long (*)(void* handle, void* event, void* buffer, unsigned long size, int wait_ms,
                                   unsigned long* got);
unsigned long SystemRead(void* handle, void* event, void* buffer, unsigned long size, int wait_ms, unsigned long* got);

class Line : public CommandLine {
 public:
  explicit Line(int timeout_ms, ReadCall read_call = SystemRead) : timeout_ms_(timeout_ms), read_(read_call) {}
  ~Line() override;
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // Takes the device's lock file, then opens it (a COM port opens only
  // once at a time: a sharing violation or a denied access is retried
  // within the lock's wait), and sets a COM port's whole DCB and timeouts.
  bool OpenDevice(const CheckedDevice& device, std::string* error);
  // Resolves the host, then for each address in turn takes its lock file
  // and connects. A lock file that cannot be used adds to `notice`, and the
  // exchange goes ahead without it.
  bool Connect(const Endpoint& endpoint, std::string* error, std::string* notice);
  // Reads and drops whatever is already waiting on the line; returns the count.
  std::size_t DiscardStale() override;
  bool WriteAll(const unsigned char* bytes, std::size_t size, std::string* error) override;
  // Waits until the bytes written have left (see the source for each line).
  bool Finish(std::string* error) override;
  // Starts the reply's deadline; Read gives up when it passes.
  void StartReply() override;
  Result Read(unsigned char* buffer, std::size_t len, std::size_t* got, std::string* why) override;

 private:
  int64_t LockDeadline() const;
  // False after a short pause while the deadline is ahead; else true, with the "busy: " reason.
  bool Busy(int64_t deadline, const std::string& holder, std::string* error) const;
  bool LockWithin(std::intptr_t lock, int64_t deadline, std::string* error);
  bool ConnectAddress(const void* address, unsigned length, int64_t deadline, std::string* error);
  bool LockAddress(const std::string& folder, const void* address, unsigned length, int64_t deadline,
                   std::string* error, std::string* notice);
  // COMMTIMEOUTS for a read whose deadline is `left_ms` away, and for writes.
  bool SetTimeouts(unsigned long interval_ms, unsigned long read_constant_ms);
  bool WriteDevice(const unsigned char* bytes, std::size_t size, std::string* error);
  bool WriteSocket(const unsigned char* bytes, std::size_t size, std::string* error);
  bool FinishSocket(std::string* error);
  Result ReadSocket(unsigned char* buffer, std::size_t len, std::size_t* got, std::string* why);
  const char* Gone() const;

  enum class Kind { kSocket, kCom, kUsbPrinter };
  int timeout_ms_;
  ReadCall read_;
  Kind kind_ = Kind::kCom;
  void* device_ = nullptr;
  void* event_ = nullptr;
  std::uintptr_t socket_ = ~static_cast<std::uintptr_t>(0);
  std::intptr_t lock_ = -1;
  int64_t reply_deadline_ = 0;
  uint64_t sent_ = 0;     // bytes handed to the socket
  std::string identity_;  // a USB printer's IEEE 1284 device ID, for the diagnostics
};

}  // namespace zirori::device
