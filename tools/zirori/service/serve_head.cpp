#include "serve_head.h"

#include <algorithm>
#include <cstring>

namespace zirori::tool::metrics {

namespace http = boost::beast::http;

HeadParser::HeadParser(const HeadLimits& limits) : limits_(limits) {
  // Beast's own limit is on the bytes it holds unparsed, at most a head's
  // worth: the parts are measured against their bounds here.
  header_limit(static_cast<std::uint32_t>(limits.request_line + limits.headers));
}

bool HeadParser::has_body() const { return chunked() || content_length().value_or(0) > 0; }

std::size_t HeadParser::LineFrom(const char* begin) const {
  const char* end = input_ + input_size_;
  const void* found = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin));
  return found == nullptr ? static_cast<std::size_t>(end - begin)
                          : static_cast<std::size_t>(static_cast<const char*>(found) - begin) + 1;
}

void HeadParser::Refuse(http::status status, boost::beast::error_code& ec) {
  refusal_ = status;
  ec = http::error::header_limit;
}

void HeadParser::on_request_impl(http::verb method, boost::beast::string_view,
                                 boost::beast::string_view target, int, boost::beast::error_code& ec) {
  request_line_ = LineFrom(input_);
  if (request_line_ > limits_.request_line) return Refuse(http::status::uri_too_long, ec);
  method_ = method;
  target_.assign(target.data(), target.size());
}

void HeadParser::on_field_impl(http::field, boost::beast::string_view name, boost::beast::string_view,
                               boost::beast::error_code& ec) {
  // A folded value is handed over joined: its first line is measured here,
  // all of them together against the bound of the headers.
  if (++header_count_ > limits_.header_count || LineFrom(name.data()) > limits_.header_line) {
    return Refuse(http::status::request_header_fields_too_large, ec);
  }
  // Beast itself refuses a value with a control character (NUL, a bare CR).
}

std::size_t HeadParser::Offer(boost::asio::const_buffer received, Progress* progress) {
  input_ = static_cast<const char*>(received.data());
  input_size_ = received.size();
  boost::beast::error_code ec;
  const std::size_t used = put(received, ec);
  consumed_ += used;
  *progress = Progress::kRefused;
  if (refusal_ != http::status::ok) return used;
  if (ec == http::error::need_more || ec == http::error::header_limit) {
    // Beast keeps what it has not parsed yet: the line being received (and,
    // once it waits for the head's end, the lines behind the last it
    // parsed). A head still open past a bound is refused at once.
    const char* rest = input_ + used;
    const std::size_t left = input_size_ - used;
    std::size_t open_line = left;  // the bytes behind the last line end
    while (open_line > 0 && rest[open_line - 1] != '\n') --open_line;
    open_line = left - open_line;
    if (request_line_ == 0) {
      const bool line_ended = std::memchr(rest, '\n', std::min(left, limits_.request_line)) != nullptr;
      if (!line_ended && left >= limits_.request_line) {
        refusal_ = http::status::uri_too_long;
      } else if (ec == http::error::header_limit) {
        refusal_ = http::status::request_header_fields_too_large;
      }
    } else if (ec == http::error::header_limit || consumed_ - request_line_ + left > limits_.headers ||
               open_line >= limits_.header_line) {
      refusal_ = http::status::request_header_fields_too_large;
    }
    if (refusal_ == http::status::ok) *progress = Progress::kNeedMore;
  } else if (ec || !is_header_done()) {
    refusal_ = http::status::bad_request;
  } else if (consumed_ - request_line_ > limits_.headers) {
    refusal_ = http::status::request_header_fields_too_large;
  } else {
    *progress = Progress::kDone;
  }
  return used;
}

}  // namespace zirori::tool::metrics
