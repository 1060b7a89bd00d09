// The service's HTTP side: /metrics, /status.json and the status page,
// served from the scrape cache. Only GET and HEAD; bounded requests.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "serve_cache.h"

namespace zirori::tool::metrics {

struct ServeSettings {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  double interval_seconds = 5;
  // The opening fields of each port's report: port, transport, state_file.
  std::function<nlohmann::ordered_json(const std::string& port)> report_header;
};

// The status document: every port's report, its scrape's time and age, and
// when its status last changed.
nlohmann::ordered_json StatusDocument(const std::vector<CachedPort>& ports, const ServeSettings& settings);

// The exposition of the cached scrapes, each with its age.
std::string MetricsText(const std::vector<CachedPort>& ports);

// Serves until `stop_requested` returns true (polled several times a
// second). `on_listening` gets the bound address and port once the socket
// listens. False with `error` when the address cannot be bound.
bool Serve(ScrapeCache& cache, const ServeSettings& settings, const std::function<bool()>& stop_requested,
           const std::function<void(const std::string& host, int port)>& on_listening, std::string* error);

}  // namespace zirori::tool::metrics
