// What the service serves of its cached scrapes: the exposition and the
// status document. No HTTP here.
#pragma once

#include <functional>
#include <string>
#include <vector>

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

// The status document: every port's report (what is known so far, busy,
// the queries not answered since when, those still pending), its status's
// time and age, and when its status last changed.
nlohmann::ordered_json StatusDocument(const std::vector<CachedPort>& ports, const ServeSettings& settings);

// The exposition of what is known of each port that has a status, with its age.
std::string MetricsText(const std::vector<CachedPort>& ports);

}  // namespace zirori::tool::metrics
