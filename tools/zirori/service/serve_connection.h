// The service's connections on one event loop: a connection that sends
// nothing, or reads nothing, costs a socket and a timer, never a thread.
// Each request's head is read within its bounds and one deadline; an
// answer is written within a bounded time; past the cap of open
// connections the oldest that have not sent a whole head are shed.
// Keep-alive: after an answer a connection may send its next request,
// under a deadline of its own.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "serve_head.h"

namespace zirori::tool::metrics {

using Response = boost::beast::http::response<boost::beast::http::string_body>;

struct Request {
  boost::beast::http::verb method;
  std::string path;  // the target without its query
  bool has_body;
};

// Answers a request: calls `respond` once, on any thread.
using Router = std::function<void(const Request& request, std::function<void(Response)> respond)>;

// A text answer: `text` and a line end.
Response PlainResponse(boost::beast::http::status status, const std::string& text);

class Connection;

// The open connections, oldest first, within a cap.
class Connections {
 public:
  explicit Connections(std::size_t cap) : cap_(cap) {}
  // Room for one more connection: sheds the oldest connection waiting for
  // a head when the cap is reached. False when every connection is busy.
  bool MakeRoom();
  // Sheds the oldest connection waiting for a head (when the process is
  // out of descriptors). False when there is none.
  bool ShedOldest();
  void CloseAll();
  std::size_t open() const { return open_; }

 private:
  friend class Connection;
  std::size_t cap_;
  std::size_t open_ = 0;
  std::list<Connection*> list_;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(boost::asio::ip::tcp::socket socket, Connections& connections, const Router& router,
             const HeadLimits& limits);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Start();
  void Close();

 private:
  friend class Connections;
  enum class Phase { kHead, kAnswering, kWriting, kDraining };

  void ReadHead();
  void ParseHead();
  void Answer();
  void Write(Response response, bool keep_alive);
  void EndAndDrain();
  void Drain(std::size_t dropped);
  // Waiting for the peer: a head to come, or the end of its data.
  bool Idle() const { return phase_ == Phase::kHead || phase_ == Phase::kDraining; }

  boost::beast::tcp_stream stream_;
  Connections& connections_;
  const Router& router_;
  HeadLimits limits_;
  Phase phase_ = Phase::kHead;
  bool closed_ = false;
  bool head_only_ = false;  // answering HEAD
  boost::beast::flat_buffer buffer_;
  std::optional<HeadParser> parser_;
  Response response_;
  std::list<Connection*>::iterator place_;
};

}  // namespace zirori::tool::metrics
