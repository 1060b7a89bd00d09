// The service's HTTP side: /metrics, /status.json, the status page and
// /-/healthy, on one event loop; documents are made from the scrape cache
// on a few threads of their own, so a request waiting for a scrape holds
// no connection but its own.
#pragma once

#include <functional>
#include <string>

#include "serve_cache.h"
#include "serve_documents.h"

namespace zirori::tool::metrics {

// Serves until `stop_requested` returns true (polled every 50 ms; Serve
// returns soon after). `on_listening` gets the bound address and port once
// the socket listens. False with `error` when the address cannot be bound.
bool Serve(ScrapeCache& cache, const ServeSettings& settings, const std::function<bool()>& stop_requested,
           const std::function<void(const std::string& host, int port)>& on_listening, std::string* error);

}  // namespace zirori::tool::metrics
