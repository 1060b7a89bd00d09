// `zirori metrics` and `zirori serve`: the scrape of several registered
// ports, printed once in the exposition format or served over HTTP.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zirori_api.h"

namespace zirori::tool::metrics {

// The registered ports a command scrapes, and what it needs of the transport.
struct ScrapeTargets {
  using Json = nlohmann::ordered_json;
  const host::Api* api = nullptr;
  std::vector<std::pair<std::string, PortHandle>> ports;
  // Why the last exchange failed, when the transport can say (else "").
  std::function<std::string()> transport_error;
  // The opening fields of a port's report: port, transport, state_file.
  std::function<nlohmann::ordered_json(const std::string& port)> report_header;
};

// The transport's timeout (ZIRORI_TIMEOUT_MS: the longest a request of the
// service waits for a scrape it started) and the deadline of one port's
// scrape (ZIRORI_SCRAPE_DEADLINE_MS). False with `error` for a bad value.
struct ScrapeSettings {
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds deadline{0};
};
bool ReadScrapeSettings(ScrapeSettings* settings, std::string* error);

// Prints one scrape of every port; exit status 1 when any query failed or
// was not sent within the deadline.
int RunMetrics(const ScrapeTargets& targets, const ScrapeSettings& settings);

struct ServeOptions {
  std::string listen = "127.0.0.1:9520";
  double interval_seconds = 5;
};

// Serves until SIGINT or SIGTERM; exit status 0 after a clean stop.
int RunServe(const ScrapeTargets& targets, const ScrapeSettings& settings, const ServeOptions& options);

}  // namespace zirori::tool::metrics
