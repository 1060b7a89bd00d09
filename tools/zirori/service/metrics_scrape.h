// One scrape of one port through the library: the status, then the numeric
// and text queries of the report that are due, each fed into the port's
// record as it arrives.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "metrics_record.h"
#include "zirori_api.h"

namespace zirori::tool::metrics {

// The report's queries after the status, as "group.key": a record of a port is made with them.
std::vector<std::string> ItemKeys();

struct ScrapeLimits {
  // No query begins once this much has passed since the scrape began. An
  // exchange cannot be cut short, so a scrape may last this plus one exchange.
  std::chrono::milliseconds deadline{0};
  // Asked before each query: once it says so, no further query is sent.
  std::function<bool()> stop;
  // Called after each query with what is known so far.
  std::function<void(const PortRecord&)> published;
};

// Scrapes the registered port `handle` into `record`. `transport_error`
// says why the last exchange failed, when the transport can tell (else "").
// When the status exchange fails, or finds the printer busy, no other
// query is sent: each would fail too and could cost the transport's whole
// timeout. A state that the library does not know is no failed exchange:
// the other queries are sent, and the reason quotes the printer's answer.
// A query that finds the printer busy ends the scrape too.
void ScrapePort(const host::Api& api, PortHandle handle, const std::function<std::string()>& transport_error,
                const ScrapeLimits& limits, PortRecord* record);

// A reason of the transport that tells of a printer another process holds.
bool IsBusyReason(const std::string& reason);

}  // namespace zirori::tool::metrics
