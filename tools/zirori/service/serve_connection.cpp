#include "serve_connection.h"

#include <boost/asio/post.hpp>
#include <boost/beast/http/write.hpp>

#include <utility>

namespace zirori::tool::metrics {

namespace http = boost::beast::http;
namespace net = boost::asio;

namespace {

// The longest a client that does not read may take to receive an answer.
constexpr auto kWriteTime = std::chrono::seconds(5);
// Closing a socket that still holds unread bytes resets the connection,
// and the reset can reach the peer before it has read the answer: a client
// still sending an oversized head then saw neither the 414 or 431 nor
// anything else. So after a last answer this side ends its data, then
// reads and drops what the peer still sends until the peer closes, within
// these bounds.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 1024 * 1024;
constexpr std::size_t kReadChunk = 4096;

}  // namespace

Response PlainResponse(http::status status, const std::string& text) {
  Response response{status, 11};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = text + "\n";
  return response;
}

bool Connections::ShedOldest() {
  for (Connection* connection : list_) {
    if (!connection->closed_ && connection->Idle()) {
      connection->Close();
      return true;
    }
  }
  return false;
}

bool Connections::MakeRoom() { return open_ < cap_ || ShedOldest(); }

void Connections::CloseAll() {
  for (Connection* connection : list_) connection->Close();
}

Connection::Connection(net::ip::tcp::socket socket, Connections& connections, const Router& router,
                       const HeadLimits& limits)
    : stream_(std::move(socket)),
      connections_(connections),
      router_(router),
      limits_(limits),
      buffer_(limits.request_line + limits.headers + kReadChunk) {
  place_ = connections_.list_.insert(connections_.list_.end(), this);
  ++connections_.open_;
}

Connection::~Connection() {
  Close();
  connections_.list_.erase(place_);
}

void Connection::Close() {
  if (closed_) return;
  closed_ = true;
  --connections_.open_;
  stream_.close();
}

void Connection::Start() {
  parser_.emplace(limits_);
  phase_ = Phase::kHead;
  // One deadline for the whole head, however slowly its bytes come.
  stream_.expires_after(limits_.time);
  if (buffer_.size() > 0) return ParseHead();  // a request sent behind the last one
  ReadHead();
}

void Connection::ReadHead() {
  const std::size_t room = buffer_.max_size() - buffer_.size();
  stream_.async_read_some(buffer_.prepare(std::min(room, kReadChunk)),
                          [self = shared_from_this()](boost::beast::error_code ec, std::size_t got) {
                            if (ec) return self->Close();  // a peer that ends or stalls gets no answer
                            self->buffer_.commit(got);
                            self->ParseHead();
                          });
}

void Connection::ParseHead() {
  HeadParser::Progress progress = HeadParser::Progress::kNeedMore;
  buffer_.consume(parser_->Offer(buffer_.data(), &progress));
  switch (progress) {
    case HeadParser::Progress::kNeedMore:
      return ReadHead();
    case HeadParser::Progress::kRefused: {
      const http::status status = parser_->refusal();
      const char* text = status == http::status::uri_too_long                       ? "request line too long"
                         : status == http::status::request_header_fields_too_large ? "request headers too large"
                                                                                    : "bad request";
      return Write(PlainResponse(status, text), false);
    }
    case HeadParser::Progress::kDone:
      return Answer();
  }
}

void Connection::Answer() {
  phase_ = Phase::kAnswering;
  stream_.expires_never();
  const std::string& target = parser_->target();
  const Request request{parser_->method(), target.substr(0, target.find('?')), parser_->has_body()};
  head_only_ = request.method == http::verb::head;
  // The bytes behind a head that announces a body are never read as a
  // request: such a connection ends after its answer.
  const bool keep_alive = parser_->keep_alive() && !request.has_body;
  router_(request, [self = shared_from_this(), keep_alive](Response response) {
    net::post(self->stream_.get_executor(), [self, keep_alive, response = std::move(response)]() mutable {
      self->Write(std::move(response), keep_alive);
    });
  });
}

void Connection::Write(Response response, bool keep_alive) {
  if (closed_) return;
  phase_ = Phase::kWriting;
  response_ = std::move(response);
  response_.keep_alive(keep_alive);
  response_.prepare_payload();
  if (head_only_) response_.body().clear();  // Content-Length stays that of the body
  head_only_ = false;
  stream_.expires_after(kWriteTime);
  http::async_write(stream_, response_,
                    [self = shared_from_this(), keep_alive](boost::beast::error_code ec, std::size_t) {
                      if (ec) return self->Close();
                      self->response_ = {};
                      if (keep_alive) return self->Start();
                      self->EndAndDrain();
                    });
}

void Connection::EndAndDrain() {
  phase_ = Phase::kDraining;
  boost::beast::error_code ignored;
  stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
  buffer_.clear();
  stream_.expires_after(kLingerTime);
  Drain(0);
}

void Connection::Drain(std::size_t dropped) {
  if (dropped >= kLingerBytes) return Close();
  stream_.async_read_some(buffer_.prepare(kReadChunk),
                          [self = shared_from_this(), dropped](boost::beast::error_code ec, std::size_t got) {
                            if (ec) return self->Close();
                            self->Drain(dropped + got);
                          });
}

}  // namespace zirori::tool::metrics
