// One connection of the service, read within hard bounds: the request line
// and the headers must arrive within a byte budget and a time limit, or
// the connection gets 414 or 431 (or is closed after the time limit)
// before the HTTP library has kept more than the budget. One request per
// connection; nothing is read behind the headers, so no body is ever read.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>

#include "serve_platform.h"

namespace zirori::tool::metrics {

struct HeadLimits {
  std::size_t request_line = 8 * 1024;  // with its line end; more: 414
  std::size_t header_line = 8 * 1024;   // one header line with its line end; more: 431
  std::size_t headers = 16 * 1024;      // all behind the request line, the empty line too; more: 431
  std::chrono::milliseconds time{5000}; // from the connection's start to the end of its headers
};

// An HTTP server whose connections are read through BoundedStream.
class BoundedServer : public httplib::Server {
 public:
  explicit BoundedServer(HeadLimits limits) : limits_(limits) { set_socket_options(ListeningSocketOptions); }
  // After binding: room for this many connections waiting to be accepted
  // (the library asks for 5, and a burst of scrapers and browsers would
  // see its connections refused and retried a second later).
  void SetBacklog(int connections);

 private:
  bool process_and_close_socket(socket_t sock) override;
  HeadLimits limits_;
};

// What the stream saw of the request's head.
enum class HeadOutcome { kComplete, kLineTooLong, kHeadTooLarge, kTimedOut, kClosed };

class BoundedStream : public httplib::Stream {
 public:
  BoundedStream(socket_t sock, const HeadLimits& limits);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return sock_; }

  HeadOutcome outcome() const { return outcome_; }

 private:
  // Waits until the socket can be read (or written) or the time is up.
  bool Wait(bool for_write, std::chrono::steady_clock::time_point until) const;
  bool Fill();

  socket_t sock_;
  HeadLimits limits_;
  std::chrono::steady_clock::time_point deadline_;
  char buffer_[4096];
  std::size_t begin_ = 0, end_ = 0;  // the bytes received and not yet handed on
  std::size_t handed_ = 0;           // bytes handed to the library
  bool line_ended_ = false;          // a line feed was handed on
  std::size_t headers_begin_ = 0;    // where the headers begin (in bytes handed on)
  std::size_t line_begin_ = 0;       // where the line being handed on begins
  unsigned tail_ = 0;                // how much of CR LF CR LF the last bytes form
  HeadOutcome outcome_ = HeadOutcome::kClosed;
  bool head_done_ = false;
};


}  // namespace zirori::tool::metrics
