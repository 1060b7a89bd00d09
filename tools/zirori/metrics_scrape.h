// One scrape of one port through the library: the status and every numeric
// and text query of the report, as a snapshot for the exposition and as the
// report's JSON for the service's status document.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "metrics_exposition.h"
#include "zirori_api.h"

namespace zirori::tool::metrics {

struct PortScrape {
  PortSnapshot snapshot;
  // The report's groups: status, identity, counters, printer, media,
  // color_table, then ok and failures; a failed value is null.
  nlohmann::ordered_json report;
};

// Runs the queries of one registered port. `transport_error` says why the
// last exchange failed, when the transport can tell (else an empty string).
// When the status exchange fails, the port's other queries are not sent:
// each would fail too and could cost the transport's whole timeout. A state
// that the library does not know is no failed exchange: the other queries
// are sent, and the reason quotes the printer's answer. `stop` is asked
// before each query: once it says so, no further query is sent and the
// scrape is left unfinished, so a stop waits for one exchange at most.
PortScrape ScrapePort(const host::Api& api, PortHandle handle, const std::string& port,
                      const std::function<std::string()>& transport_error, const std::function<bool()>& stop);

}  // namespace zirori::tool::metrics
