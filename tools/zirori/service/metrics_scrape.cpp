/*
 * Runs one scrape of a port: it reads the status, then sends the queries the record lists as due,
 * until they run out, the deadline passes, a stop is asked for or the printer is found busy. Each
 * outcome goes into the PortRecord and is published at once, so readers see progress during a long
 * scrape. ItemKeys and the query loop both follow the order of report::kQueries, so the record
 * must be built from ItemKeys for its indexes to fit.
 */
#include "metrics_scrape.h"

#include <chrono>

#include "busy_marker.h"
#include "commands.h"
#include "report_table.h"
#include "status_code.h"

namespace zirori::tool::metrics {

namespace {

ItemResult ReadItem(const host::Api& api, PortHandle handle, const report::Query& query,
                    const std::function<std::string()>& transport_error) {
  report::Answer answer = report::Ask(api, handle, query, 0);
  ItemResult result;
  result.result = answer.result;
  result.value = std::move(answer.value);
  if (!result.value) {
    // Asked right after the failed query, because the transport tells only of its last exchange.
    result.reason = transport_error();
    result.busy = IsBusyReason(result.reason);
  }
  return result;
}

}  // namespace

bool IsBusyReason(const std::string& reason) { return reason.find(ZIRORI_BUSY_MARKER) != std::string::npos; }

std::vector<std::string> ItemKeys() {
  std::vector<std::string> keys;
  for (const report::Query& query : report::kQueries) keys.push_back(std::string(query.group) + "." + query.key);
  return keys;
}

void ScrapePort(const host::Api& api, PortHandle handle, const std::function<std::string()>& transport_error,
                const ScrapeLimits& limits, PortRecord* record) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto publish = [&] {
    if (limits.published) limits.published(*record);
  };
  record->BeginScrape(start);

  const StatusReading reading =
      CheckStatus(api, handle, DecodeStatus(api.GetStatus(handle)), transport_error);
  StatusResult status;
  status.up = reading.status.valid;
  status.answers = status.up || reading.unknown_answer;
  // An unknown state also fills in the reason, but it is an answer, so its text is not searched
  // for the busy marker.
  status.busy = !status.answers && IsBusyReason(reading.reason);
  status.code = reading.status.code;
  if (status.up) {
    status.class_name = reading.status.class_name;
    status.printer_state = StateText(reading.status);
  }
  status.json = StatusJson(reading.status);
  status.reason = reading.reason;
  record->TakeStatus(status, Clock::now(), std::chrono::system_clock::now());
  publish();

  if (record->answers()) {
    // A copy, because TakeItem erases from the record's own list while this loop runs.
    const std::vector<std::size_t> due = record->pending();
    for (std::size_t index : due) {
      if ((limits.stop && limits.stop()) || Clock::now() - start >= limits.deadline) break;
      const ItemResult result = ReadItem(api, handle, report::kQueries[index], transport_error);
      record->TakeItem(index, result, Clock::now(), std::chrono::system_clock::now());
      publish();
      if (result.busy) break;
    }
  }
  // Reached on every path, also after an early break, so that the duration and the count of unsent
  // queries are set.
  record->EndScrape(Clock::now());
  publish();
}

}  // namespace zirori::tool::metrics
