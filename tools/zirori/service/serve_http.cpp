#include "serve_http.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "serve_connection.h"
#include "platform/service.h"
#include "status_page.h"

namespace zirori::tool::metrics {

namespace {

namespace http = boost::beast::http;
namespace net = boost::asio;
using Json = nlohmann::ordered_json;

constexpr int kBacklog = 1024;
// Open connections at most; an idle one costs a socket, a timer and its
// buffered bytes (a head's bounds at most).
constexpr std::size_t kMaxConnections = 4096;
// Threads that make documents from the cache: a request that starts a
// scrape waits for it there.
constexpr int kDocumentThreads = 4;
constexpr auto kStopPoll = std::chrono::milliseconds(50);
// Out of descriptors, or another failure to accept: the listening socket
// stays readable, so accepting pauses this long instead of spinning.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// The page and its script and style: same origin only, no inline script,
// so text a printer sends can never run as code.
void SetPageHeaders(Response& response) {
  response.set("Content-Security-Policy",
               "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'none'; "
               "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
}

Response Content(std::string body, const char* content_type) {
  Response response{http::status::ok, 11};
  response.set(http::field::content_type, content_type);
  response.body() = std::move(body);
  return response;
}

Response Metrics(ScrapeCache& cache) {
  const std::vector<CachedPort> ports = cache.Current();
  double oldest = 0;
  for (const CachedPort& entry : ports) oldest = std::max(oldest, entry.age_seconds);
  Response response = Content(MetricsText(ports), "text/plain; version=0.0.4; charset=utf-8");
  response.set(http::field::age, std::to_string(static_cast<long long>(std::floor(oldest))));
  response.set(http::field::cache_control, "no-store");
  return response;
}

Response Status(ScrapeCache& cache, const ServeSettings& settings) {
  const Json document = StatusDocument(cache.Current(), settings);
  Response response = Content(document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n",
                              "application/json; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  return response;
}

// The paths served; any other is 404. Range is not one of the headers
// looked at: every answer is whole.
struct Routes {
  ScrapeCache& cache;
  const ServeSettings& settings;
  net::thread_pool& documents;

  void operator()(const Request& request, const std::function<void(Response)>& respond) const {
    if (request.method != http::verb::get && request.method != http::verb::head) {
      Response response = PlainResponse(http::status::method_not_allowed, "only GET and HEAD are served");
      response.set(http::field::allow, "GET, HEAD");
      return respond(std::move(response));
    }
    if (request.has_body) {
      return respond(PlainResponse(http::status::bad_request, "a GET or HEAD request carries no body"));
    }
    if (request.path == "/-/healthy") return respond(PlainResponse(http::status::ok, "zirori serve is running"));
    if (request.path == "/metrics") {
      return net::post(documents, [this, respond] { respond(Metrics(cache)); });
    }
    if (request.path == "/status.json") {
      return net::post(documents, [this, respond] { respond(Status(cache, settings)); });
    }
    for (const PageAsset& asset : PageAssets()) {
      if (request.path == asset.path) {
        Response response = Content(asset.content, asset.content_type);
        SetPageHeaders(response);
        return respond(std::move(response));
      }
    }
    respond(PlainResponse(http::status::not_found, "not found"));
  }
};

// Accepts connections until the acceptor closes.
class Acceptor {
 public:
  Acceptor(net::ip::tcp::acceptor& acceptor, Connections& connections, const Router& router)
      : acceptor_(acceptor), connections_(connections), router_(router), pause_(acceptor.get_executor()) {}

  void Accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, net::ip::tcp::socket socket) {
      if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
      if (ec) {
        // Out of descriptors: the oldest idle connection gives its up, and
        // the next accept takes it at once.
        const bool out_of_descriptors = ec == net::error::no_descriptors ||
                                        ec == boost::system::errc::too_many_files_open_in_system ||
                                        ec == net::error::no_buffer_space;
        if (out_of_descriptors && connections_.ShedOldest()) return Accept();
        pause_.expires_after(kAcceptPause);
        pause_.async_wait([this](boost::system::error_code waited) {
          if (!waited) Accept();
        });
        return;
      }
      if (connections_.MakeRoom()) {
        std::make_shared<Connection>(std::move(socket), connections_, router_, HeadLimits{})->Start();
      }
      Accept();
    });
  }
  void Stop() { pause_.cancel(); }

 private:
  net::ip::tcp::acceptor& acceptor_;
  Connections& connections_;
  const Router& router_;
  net::steady_timer pause_;
};

// Opens `acceptor` on `address` and listens, on an address of this process
// alone: a port in use fails with `error`.
void Listen(net::ip::tcp::acceptor& acceptor, const net::ip::tcp::endpoint& address, boost::system::error_code& error) {
  acceptor.open(address.protocol(), error);
  if (error) return;
  if (const int code = platform::ClaimListeningAddress(static_cast<std::intptr_t>(acceptor.native_handle()))) {
    error = boost::system::error_code(code, boost::asio::error::get_system_category());
    return;
  }
  acceptor.bind(address, error);
  if (!error) acceptor.listen(kBacklog, error);
}

}  // namespace

bool Serve(ScrapeCache& cache, const ServeSettings& settings, const std::function<bool()>& stop_requested,
           const std::function<void(const std::string& host, int port)>& on_listening, std::string* error) {
  platform::RaiseDescriptorLimit();
  net::thread_pool documents(kDocumentThreads);
  const Router router = Routes{cache, settings, documents};
  Connections connections(kMaxConnections);
  net::io_context loop(1);

  boost::system::error_code ec;
  const net::ip::address address = net::ip::make_address(settings.host, ec);
  net::ip::tcp::acceptor acceptor(loop);
  if (!ec) Listen(acceptor, net::ip::tcp::endpoint(address, static_cast<unsigned short>(settings.port)), ec);
  if (ec) {
    *error = "cannot listen on " + settings.host + ":" + std::to_string(settings.port) +
             ": the port is in use, or the address is not one of this host's";
    return false;
  }
  Acceptor accepting(acceptor, connections, router);
  accepting.Accept();

  net::steady_timer poll(loop);
  std::function<void()> watch = [&] {
    poll.expires_after(kStopPoll);
    poll.async_wait([&](boost::system::error_code) {
      if (!stop_requested()) return watch();
      acceptor.close();
      accepting.Stop();
      connections.CloseAll();
      loop.stop();
    });
  };
  watch();
  on_listening(settings.host, acceptor.local_endpoint().port());
  loop.run();
  // A document under way ends at once: the cache was asked to stop.
  documents.join();
  return true;
}

}  // namespace zirori::tool::metrics
