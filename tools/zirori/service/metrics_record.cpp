/*
 * Keeps what is known of one port from scrape to scrape and renders it as a snapshot or a JSON
 * report. A scrape calls BeginScrape, TakeStatus, TakeItem for indexes out of pending_, then
 * EndScrape; Snapshot and Report change nothing and may be called between these steps. The indexes
 * in pending_ point into items_, whose order the constructor fixes. Failures and send times
 * outlive a scrape, and they decide what the next one asks and in which order. Nothing here locks,
 * so callers on several threads must take turns.
 */
#include "metrics_record.h"

#include <algorithm>

namespace zirori::tool::metrics {

namespace {

using Json = nlohmann::ordered_json;

double Seconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

}  // namespace

PortRecord::PortRecord(std::string port, std::vector<std::string> item_keys) : port_(std::move(port)) {
  for (std::string& key : item_keys) {
    Item item;
    item.key = std::move(key);
    items_.push_back(std::move(item));
  }
}

void PortRecord::BeginScrape(SteadyTime now) {
  scrape_began_ = now;
  running_ = true;
  scrape_failures_ = 0;
  left_unsent_ = 0;
  pending_.clear();
}

void PortRecord::TakeStatus(const StatusResult& status, SteadyTime now, WallTime wall) {
  if (status.busy) {
    // Another process holds the printer: what was read before stands, with its age.
    busy_ = true;
    busy_reason_ = status.reason;
    return;
  }
  // Compares with the previous status, so it has to run before status_ is overwritten. Zeroing the
  // failures also lifts every back-off before pending_ is filled below.
  if (status.answers && !status_.answers) {
    // The printer answers again (or for the first time): every query is worth a try.
    for (Item& item : items_) item.failures = 0;
  }
  if (!status.up) ++scrape_failures_;  // an unknown state counts as a failed query, as in the report
  if (!status.answers) {
    // Values read before the printer went away are not shown again once it is back,
    // until each is read anew.
    for (Item& item : items_) item.value.reset();
  }
  // The first status taken counts as a change too.
  if (!status_taken_ || status.code != status_.code || status.up != status_.up) last_change_ = wall;
  busy_ = false;
  status_ = status;
  status_taken_ = now;
  taken_at_ = wall;
  pending_.clear();
  if (!status.answers) return;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (!BackedOff(items_[i], now)) pending_.push_back(i);
  }
  // Queries never sent share the earliest time, and the stable sort leaves them in the report's
  // order. If a deadline stops a scrape after 2 of 5 queries, the other 3 have older send times
  // and come first next time.
  std::stable_sort(pending_.begin(), pending_.end(),
                   [this](std::size_t a, std::size_t b) { return items_[a].last_sent < items_[b].last_sent; });
}

void PortRecord::TakeItem(std::size_t index, const ItemResult& result, SteadyTime now, WallTime wall) {
  pending_.erase(std::remove(pending_.begin(), pending_.end(), index), pending_.end());
  if (result.busy) {
    busy_ = true;  // the value stays as it was, and is asked again first next time
    busy_reason_ = result.reason;
    return;
  }
  Item& item = items_[index];
  item.last_sent = now;
  if (result.value) {
    item.value = result.value;
    item.failures = 0;
    return;
  }
  ++scrape_failures_;
  if (item.failures == 0) item.failing_since = wall;
  ++item.failures;
  // The wait is 60 s after the first failure, 120 s after the second and 1920 s after the sixth;
  // the seventh would give 3840 s and is held to 3600 s. Capping the doublings at 16 keeps the
  // shift and the product from overflowing in a long run of failures.
  const int doublings = std::min(item.failures - 1, 16);
  item.retry_at = now + std::min<std::chrono::steady_clock::duration>(kFirstRetry * (int64_t{1} << doublings),
                                                                      kLongestRetry);
  item.value.reset();
  item.result = result.result;
  item.reason = result.reason;
}

void PortRecord::EndScrape(SteadyTime now) {
  left_unsent_ = static_cast<int>(pending_.size());
  pending_.clear();
  running_ = false;
  duration_seconds_ = Seconds(now - scrape_began_);
}

PortSnapshot PortRecord::Snapshot(SteadyTime now) const {
  PortSnapshot snapshot;
  snapshot.port = port_;
  snapshot.status_known = status_taken_.has_value();
  snapshot.up = status_.up;
  snapshot.busy = busy_;
  if (status_.up) {
    snapshot.status_code = status_.code;
    snapshot.status_class = status_.class_name;
    snapshot.printer_state = status_.printer_state;
  }
  snapshot.duration_seconds = running_ ? Seconds(now - scrape_began_) : duration_seconds_;
  snapshot.exchange_failures = scrape_failures_;
  if (status_taken_) snapshot.age_seconds = Seconds(now - *status_taken_);
  for (const Item& item : items_) {
    if (item.failures > 0) ++snapshot.not_answered;
    // A busy printer leaves status_ as it was, so the last values still pass this test; only a
    // status that went unanswered hides them all.
    if (!status_.answers || !item.value || item.failures > 0) continue;
    if (item.value->is_number_integer()) {
      snapshot.numbers[item.key] = item.value->get<int64_t>();
    } else if (item.value->is_string()) {
      snapshot.texts[item.key] = item.value->get<std::string>();
    }
  }
  return snapshot;
}

Json PortRecord::Report(SteadyTime now, const std::function<std::string(WallTime)>& utc) const {
  // Retry times are on the steady clock, which has no calendar date. The time left is therefore
  // added to the wall clock: a retry due in 45 s is reported as now plus 45 s, an overdue one as
  // now.
  const WallTime wall = std::chrono::system_clock::now();
  Json report;
  report["status"] = status_taken_ ? status_.json : Json();
  for (const Item& item : items_) {
    const std::size_t dot = item.key.find('.');
    // Splits "counters.life" into group "counters" and key "life"; indexing creates a missing
    // group as null, which the next line turns into an object.
    Json& group = report[item.key.substr(0, dot)];
    if (group.is_null()) group = Json::object();
    const bool shown = status_.answers && item.value && item.failures == 0;
    group[item.key.substr(dot + 1)] = shown ? *item.value : Json();
  }
  Json failures = Json::array();
  if (status_taken_ && !status_.up) {
    Json failure{{"item", "status.code"}, {"result", status_.code}};
    if (!status_.reason.empty()) failure["reason"] = status_.reason;
    failures.push_back(std::move(failure));
  }
  for (const Item& item : items_) {
    if (item.failures == 0) continue;
    Json failure{{"item", item.key}, {"result", item.result}};
    if (!item.reason.empty()) failure["reason"] = item.reason;
    failure["not_answered_since"] = utc(item.failing_since);
    failure["next_try_at"] = utc(wall + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                           std::max(item.retry_at - now, std::chrono::steady_clock::duration::zero())));
    failures.push_back(std::move(failure));
  }
  report["busy"] = busy_;
  if (busy_) report["busy_reason"] = busy_reason_;
  // Has to be read before the next line moves the array away.
  report["ok"] = failures.empty();
  report["failures"] = std::move(failures);
  Json pending = Json::array();
  for (std::size_t index : pending_) pending.push_back(items_[index].key);
  report["pending"] = std::move(pending);
  return report;
}

}  // namespace zirori::tool::metrics
