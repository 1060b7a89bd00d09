// What is known of one port, query by query and across scrapes: the last
// answer of each value, the queries the printer did not answer and when
// each is asked again, and whether another process holds the printer.
// No library calls: the scrape feeds it, the exposition and the status
// document read it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "metrics_exposition.h"

namespace zirori::tool::metrics {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// A query the printer did not answer is asked again after kFirstRetry,
// then after twice as long each time it fails again, at most kLongestRetry.
inline constexpr std::chrono::seconds kFirstRetry{60};
inline constexpr std::chrono::seconds kLongestRetry{3600};

// The status query's outcome, decoded by the caller.
struct StatusResult {
  bool up = false;        // a state the library knows
  bool answers = false;   // the exchange worked (up, or a state the library does not know)
  bool busy = false;      // the exchange waited in vain for a lock another process held
  int32_t code = 0;       // the library's status code (its failure value when not up)
  std::string class_name;     // when up
  std::string printer_state;  // when up
  nlohmann::ordered_json json;  // the report's "status"
  std::string reason;     // why it failed, or the unknown answer quoted
};

// One value's outcome: its answer, or the failure value and why.
struct ItemResult {
  std::optional<nlohmann::ordered_json> value;  // a number or a text
  int64_t result = -1;
  std::string reason;
  bool busy = false;
};

class PortRecord {
 public:
  // `item_keys`: the queries after the status, in the report's order, as
  // "group.key" ("identity.firmware_version").
  PortRecord(std::string port, std::vector<std::string> item_keys);

  const std::string& port() const { return port_; }
  // True once the status query answered or failed, or found the printer busy.
  bool known() const { return status_taken_.has_value() || busy_; }
  bool busy() const { return busy_; }
  const std::string& busy_reason() const { return busy_reason_; }  // the transport's, while busy
  // Why the last status query failed, or the unknown state it answered, quoted.
  const std::string& status_reason() const { return status_.reason; }
  // The status was answered: the port's other queries are worth sending.
  bool answers() const { return status_.answers && !busy_; }
  // When the status query last answered or failed (not when it found the printer busy).
  std::optional<SteadyTime> status_taken() const { return status_taken_; }

  void BeginScrape(SteadyTime now);
  void TakeStatus(const StatusResult& status, SteadyTime now, WallTime wall);
  // The queries still to send in the scrape under way, the least recently
  // sent first (so that a scrape cut short by its deadline goes on where it
  // stopped), without those backed off; set when the status is answered.
  const std::vector<std::size_t>& pending() const { return pending_; }
  void TakeItem(std::size_t index, const ItemResult& result, SteadyTime now, WallTime wall);
  // The scrape ended, or was cut short: the queries it did not send stay as they were.
  void EndScrape(SteadyTime now);

  // What the exposition shows: values only while the printer answers (or
  // is busy, with its last values), none of a query backed off.
  PortSnapshot Snapshot(SteadyTime now) const;
  // The report's groups (a value not known is null), then busy (and while
  // busy, busy_reason), ok,
  // failures (the status's, then each query not answered with since when
  // and its next try) and pending (the queries the scrape under way has
  // still to send).
  nlohmann::ordered_json Report(SteadyTime now, const std::function<std::string(WallTime)>& utc) const;
  WallTime taken_at() const { return taken_at_; }
  WallTime last_change() const { return last_change_; }
  // The queries that the last scrape ended without sending (its deadline, a stop).
  int left_unsent() const { return left_unsent_; }

 private:
  struct Item {
    std::string key;
    std::optional<nlohmann::ordered_json> value;
    SteadyTime last_sent{};
    int failures = 0;  // in a row
    SteadyTime retry_at{};
    WallTime failing_since{};
    int64_t result = -1;
    std::string reason;
  };
  bool BackedOff(const Item& item, SteadyTime now) const { return item.failures > 0 && now < item.retry_at; }

  std::string port_;
  StatusResult status_;
  std::optional<SteadyTime> status_taken_;
  WallTime taken_at_{};
  WallTime last_change_{};
  bool busy_ = false;
  std::string busy_reason_;
  std::vector<Item> items_;
  std::vector<std::size_t> pending_;
  SteadyTime scrape_began_{};
  bool running_ = false;
  int left_unsent_ = 0;
  double duration_seconds_ = 0;
  int scrape_failures_ = 0;  // failed queries of the latest scrape, its status included
};

}  // namespace zirori::tool::metrics
