// A request's head read within hard bounds. Beast parses it; its one limit
// covers the whole head, so the parser's callbacks measure each part
// against a bound of its own: the request line (414), each header line,
// the number of headers and all of them together (431).
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include <chrono>
#include <cstddef>
#include <string>

namespace zirori::tool::metrics {

struct HeadLimits {
  std::size_t request_line = 8 * 1024;  // with its line end; more: 414
  std::size_t header_line = 8 * 1024;   // one header line with its line end; more: 431
  std::size_t headers = 16 * 1024;      // all behind the request line, the empty line too; more: 431
  std::size_t header_count = 64;        // more: 431
  std::chrono::milliseconds time{5000}; // from the connection's start (or the last answer) to the head's end
};

class HeadParser : public boost::beast::http::basic_parser<true> {
 public:
  enum class Progress { kNeedMore, kDone, kRefused };

  explicit HeadParser(const HeadLimits& limits);

  // Offers the bytes received and not yet taken; returns how many it took
  // (the caller drops them). Once done, the rest lies behind the head.
  std::size_t Offer(boost::asio::const_buffer received, Progress* progress);

  // Once refused: 400, 414 or 431.
  boost::beast::http::status refusal() const { return refusal_; }
  boost::beast::http::verb method() const { return method_; }
  const std::string& target() const { return target_; }
  // A request that announces a body (none is ever read).
  bool has_body() const;

 private:
  void on_request_impl(boost::beast::http::verb method, boost::beast::string_view method_text,
                       boost::beast::string_view target, int version, boost::beast::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_field_impl(boost::beast::http::field, boost::beast::string_view name, boost::beast::string_view value,
                     boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::beast::error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view, boost::beast::error_code&) override { return 0; }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {
    return 0;
  }
  void on_finish_impl(boost::beast::error_code&) override {}

  void Refuse(boost::beast::http::status status, boost::beast::error_code& ec);
  // The length of the line that begins at `begin`, with its line end.
  std::size_t LineFrom(const char* begin) const;

  HeadLimits limits_;
  const char* input_ = nullptr;  // the bytes of the current Offer
  std::size_t input_size_ = 0;
  std::size_t consumed_ = 0;      // bytes of the head taken so far
  std::size_t request_line_ = 0;  // 0 until it is parsed
  std::size_t header_count_ = 0;
  boost::beast::http::status refusal_ = boost::beast::http::status::ok;
  boost::beast::http::verb method_ = boost::beast::http::verb::unknown;
  std::string target_;
};

}  // namespace zirori::tool::metrics
