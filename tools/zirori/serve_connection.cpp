#include "serve_connection.h"

#include <algorithm>
#include <cstring>

namespace zirori::tool::metrics {

namespace {

// The numeric address and port of a socket address.
void AddressOf(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port) {
  char host[NI_MAXHOST] = "";
  char service[NI_MAXSERV] = "";
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                  NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(service);
  }
}

// The answer to a request whose head broke a bound; the library wrote nothing.
const char* RefusalFor(HeadOutcome outcome) {
  switch (outcome) {
    case HeadOutcome::kLineTooLong:
      return "HTTP/1.1 414 URI Too Long\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 22\r\n"
             "Connection: close\r\n\r\nrequest line too long\n";
    case HeadOutcome::kHeadTooLarge:
      return "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
             "Content-Length: 26\r\nConnection: close\r\n\r\nrequest headers too large\n";
    default:
      return nullptr;
  }
}

// Waits until `sock` can be read (or written) or the time is up.
bool WaitForSocket(socket_t sock, bool for_write, std::chrono::steady_clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(sock, &set);
  timeval timeout{};
  timeout.tv_sec = static_cast<decltype(timeout.tv_sec)>(left.count() / 1000000);
  timeout.tv_usec = static_cast<decltype(timeout.tv_usec)>(left.count() % 1000000);
  const int ready = select(static_cast<int>(sock + 1), for_write ? nullptr : &set, for_write ? &set : nullptr,
                           nullptr, &timeout);
  return ready > 0;
}

// Closing a socket that still holds unread bytes resets the connection,
// and the reset can reach the peer before it has read the answer: a client
// still sending an oversized head then saw neither the 414 or 431 nor
// anything else. So after the answer this side ends its data, then reads
// and drops what the peer still sends until the peer closes, within these
// bounds (a peer that sends more, or longer, is reset as before).
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 1024 * 1024;

void DrainUntilPeerCloses(socket_t sock) {
  EndSending(sock);
  const auto until = std::chrono::steady_clock::now() + kLingerTime;
  char scrap[4096];
  std::size_t dropped = 0;
  while (dropped < kLingerBytes && WaitForSocket(sock, false, until)) {
    const auto got = recv(sock, scrap, static_cast<int>(sizeof scrap), 0);
    if (got <= 0) return;
    dropped += static_cast<std::size_t>(got);
  }
}

}  // namespace

BoundedStream::BoundedStream(socket_t sock, const HeadLimits& limits)
    : sock_(sock), limits_(limits), deadline_(std::chrono::steady_clock::now() + limits.time) {}

bool BoundedStream::Wait(bool for_write, std::chrono::steady_clock::time_point until) const {
  return WaitForSocket(sock_, for_write, until);
}

bool BoundedStream::is_readable() const { return begin_ < end_ || (!head_done_ && Wait(false, deadline_)); }

bool BoundedStream::is_writable() const {
  return Wait(true, std::chrono::steady_clock::now() + limits_.time);
}

bool BoundedStream::Fill() {
  if (!Wait(false, deadline_)) {
    outcome_ = HeadOutcome::kTimedOut;
    return false;
  }
  const auto got = recv(sock_, buffer_, static_cast<int>(sizeof buffer_), 0);
  if (got <= 0) return false;
  begin_ = 0;
  end_ = static_cast<std::size_t>(got);
  return true;
}

ssize_t BoundedStream::read(char* ptr, size_t size) {
  // Behind the headers there is nothing more to read: no request has a body.
  if (head_done_ || outcome_ == HeadOutcome::kLineTooLong || outcome_ == HeadOutcome::kHeadTooLarge) return 0;
  if (begin_ == end_ && !Fill()) return outcome_ == HeadOutcome::kTimedOut ? -1 : 0;
  std::size_t count = 0;
  while (count < size && begin_ < end_) {
    if (!line_ended_ && handed_ >= limits_.request_line) {
      outcome_ = HeadOutcome::kLineTooLong;
      break;
    }
    // The library itself refuses a header line over 8 KiB with a bare 400:
    // the stream refuses it first, as a header too large.
    if (line_ended_ && (handed_ - headers_begin_ >= limits_.headers || handed_ - line_begin_ >= limits_.header_line)) {
      outcome_ = HeadOutcome::kHeadTooLarge;
      break;
    }
    const char c = buffer_[begin_++];
    ptr[count++] = c;
    ++handed_;
    if (c == '\n') {
      if (!line_ended_) headers_begin_ = handed_;
      line_ended_ = true;
      line_begin_ = handed_;
    }
    // The head ends with an empty line: CR LF CR LF.
    const bool expected = c == ((tail_ % 2 == 0) ? '\r' : '\n');
    tail_ = expected ? tail_ + 1 : (c == '\r' ? 1 : 0);
    if (tail_ == 4) {
      head_done_ = true;
      outcome_ = HeadOutcome::kComplete;
      break;
    }
  }
  return static_cast<ssize_t>(count);
}

ssize_t BoundedStream::write(const char* ptr, size_t size) {
  // After a broken bound the library's own 400 is replaced by a 414 or 431.
  if (RefusalFor(outcome_) != nullptr) return static_cast<ssize_t>(size);
  std::size_t sent = 0;
  const auto until = std::chrono::steady_clock::now() + limits_.time;
  while (sent < size) {
    if (!Wait(true, until)) return -1;
    const auto put = send(sock_, ptr + sent, static_cast<int>(size - sent), 0);
    if (put <= 0) return -1;
    sent += static_cast<std::size_t>(put);
  }
  return static_cast<ssize_t>(size);
}

void BoundedStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) AddressOf(address, length, ip, port);
}

void BoundedStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) AddressOf(address, length, ip, port);
}

void BoundedServer::SetBacklog(int connections) { ::listen(svr_sock_.load(), connections); }

bool BoundedServer::process_and_close_socket(socket_t sock) {
  BoundedStream stream(sock, limits_);
  bool closed = false;
  const bool served = process_request(stream, true, closed, nullptr);
  if (const char* refusal = RefusalFor(stream.outcome()); refusal != nullptr) {
    const std::size_t length = std::strlen(refusal);
    std::size_t sent = 0;
    while (sent < length) {
      const auto put = send(sock, refusal + sent, static_cast<int>(length - sent), 0);
      if (put <= 0) break;
      sent += static_cast<std::size_t>(put);
    }
  }
  // A peer that never ended its head got no answer and is not waited for.
  if (stream.outcome() != HeadOutcome::kTimedOut) DrainUntilPeerCloses(sock);
  CloseConnection(sock);
  return served;
}

}  // namespace zirori::tool::metrics
