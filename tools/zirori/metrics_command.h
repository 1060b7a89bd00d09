// `zirori metrics` and `zirori serve`: the scrape of several registered
// ports, printed once in the exposition format or served over HTTP.
#pragma once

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

// Prints one scrape of every port; exit status 1 when any query failed.
int RunMetrics(const ScrapeTargets& targets);

struct ServeOptions {
  std::string listen = "127.0.0.1:9520";
  double interval_seconds = 5;
};

// Serves until SIGINT or SIGTERM; exit status 0 after a clean stop.
int RunServe(const ScrapeTargets& targets, const ServeOptions& options);

}  // namespace zirori::tool::metrics
