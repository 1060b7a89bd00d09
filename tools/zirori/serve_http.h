// The service's HTTP side: /metrics, /status.json and the status page,
// served from the scrape cache. Only GET and HEAD; bounded requests.
#pragma once

#include <functional>
#include <string>

#include "serve_cache.h"
#include "serve_documents.h"

namespace zirori::tool::metrics {

// Serves until `stop_requested` returns true (polled several times a
// second). `on_listening` gets the bound address and port once the socket
// listens. False with `error` when the address cannot be bound.
bool Serve(ScrapeCache& cache, const ServeSettings& settings, const std::function<bool()>& stop_requested,
           const std::function<void(const std::string& host, int port)>& on_listening, std::string* error);

}  // namespace zirori::tool::metrics
