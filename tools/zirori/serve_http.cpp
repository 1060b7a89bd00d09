#include "serve_http.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string_view>
#include <thread>

#include "serve_connection.h"
#include "status_page.h"

namespace zirori::tool::metrics {

namespace {

using Json = nlohmann::ordered_json;

// The head's size and time are bounded as the connection is read; its
// number of headers once it is parsed.
constexpr std::size_t kMaxHeaderCount = 64;
constexpr time_t kReadTimeoutSeconds = 5;
constexpr int kBacklog = 64;
constexpr time_t kWriteTimeoutSeconds = 5;

// Headers the library adds to every request itself.
bool AddedByLibrary(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// The page and its script and style: same origin only, no inline script,
// so text a printer sends can never run as code.
void SetPageHeaders(httplib::Response& res) {
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'none'; "
                 "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
}

void PlainError(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// The library matches paths as regular expressions: this one matches only
// `path` itself ("/status.json", not "/statusXjson").
std::string Exactly(const std::string& path) {
  std::string pattern;
  for (char c : path) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// The body of an error response that no handler wrote.
std::string ErrorText(int status) {
  struct Known {
    int status;
    const char* text;
  };
  constexpr Known kKnown[] = {{400, "bad request"}, {404, "not found"}, {413, "a request carries no body"},
                              {414, "request line too long"}, {416, "no ranges are served"}};
  for (const Known& known : kKnown) {
    if (known.status == status) return known.text;
  }
  return "error " + std::to_string(status);
}

}  // namespace

bool Serve(ScrapeCache& cache, const ServeSettings& settings, const std::function<bool()>& stop_requested,
           const std::function<void(const std::string& host, int port)>& on_listening, std::string* error) {
  BoundedServer server{HeadLimits{}};
  server.set_read_timeout(kReadTimeoutSeconds, 0);
  server.set_write_timeout(kWriteTimeoutSeconds, 0);
  // One request per connection: an idle connection holds no thread, and
  // the bytes of a refused request can never be read as the next one.
  server.set_keep_alive_max_count(1);
  server.set_payload_max_length(0);

  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" && req.method != "HEAD") {
      res.set_header("Allow", "GET, HEAD");
      PlainError(res, 405, "only GET and HEAD are served");
      return httplib::Server::HandlerResponse::Handled;
    }
    const auto count = std::count_if(req.headers.begin(), req.headers.end(),
                                     [](const auto& header) { return !AddedByLibrary(header.first); });
    if (static_cast<std::size_t>(count) > kMaxHeaderCount) {
      PlainError(res, 431, "request headers too large");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Transfer-Encoding") || (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0")) {
      PlainError(res, 400, "a GET or HEAD request carries no body");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Get(Exactly("/metrics"), [&cache](const httplib::Request&, httplib::Response& res) {
    const std::vector<CachedPort> ports = cache.Current();
    double oldest = 0;
    for (const CachedPort& entry : ports) oldest = std::max(oldest, entry.age_seconds);
    res.set_header("Age", std::to_string(static_cast<long long>(std::floor(oldest))));
    res.set_header("Cache-Control", "no-store");
    res.set_content(MetricsText(ports), "text/plain; version=0.0.4; charset=utf-8");
  });
  server.Get(Exactly("/status.json"), [&cache, &settings](const httplib::Request&, httplib::Response& res) {
    const Json document = StatusDocument(cache.Current(), settings);
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n",
                    "application/json; charset=utf-8");
  });
  for (const PageAsset& asset : PageAssets()) {
    server.Get(Exactly(asset.path), [&asset](const httplib::Request&, httplib::Response& res) {
      SetPageHeaders(res);
      res.set_content(asset.content, asset.content_type);
    });
  }
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    PlainError(res, res.status, ErrorText(res.status));
  });

  // Port 0 takes any free port; the service says which.
  const int bound = settings.port == 0 ? server.bind_to_any_port(settings.host)
                                       : (server.bind_to_port(settings.host, settings.port) ? settings.port : -1);
  if (bound < 0) {
    *error = "cannot listen on " + settings.host + ":" + std::to_string(settings.port) +
             ": the port is in use, or the address is not one of this host's";
    return false;
  }
  server.SetBacklog(kBacklog);
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) {
      if (stop_requested()) {
        server.stop();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  on_listening(settings.host, bound);
  const bool listened = server.listen_after_bind();
  done = true;
  watcher.join();
  if (!listened && !stop_requested()) {
    *error = "the service stopped: cannot accept connections on " + settings.host;
    return false;
  }
  return true;
}

}  // namespace zirori::tool::metrics
