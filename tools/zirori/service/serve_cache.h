// The service's scrapes: one worker thread makes every library call, one
// port after the other, and publishes what each query brought as it
// arrives. Requests only read what it keeps, so they never overlap a
// library call, and many requests within the interval share one scrape.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "metrics_record.h"

namespace zirori::tool::metrics {

struct CachedPort {
  std::string port;
  bool scraped = false;  // false until the port's status query first answered, failed or found it busy
  PortRecord record;     // what is known of the port
  PortSnapshot snapshot;  // its values at the time of the request
  double age_seconds = 0;  // at the time of the request: since its status was read
};

// What the cache gives the scrape of one port.
struct ScrapeHooks {
  std::function<bool()> stop;                         // true once the service stops
  std::function<void(const PortRecord&)> published;  // what is known so far, after each query
};

class ScrapeCache {
 public:
  // Runs on the worker thread: scrapes port `index` into `record` (a copy
  // of what the cache knows), asking `hooks.stop` before each exchange and
  // calling `hooks.published` after each.
  using ScrapeFn = std::function<void(std::size_t index, PortRecord* record, const ScrapeHooks& hooks)>;

  // `interval`: a scrape is reused for that long. `max_wait`: the longest a
  // request waits for a scrape it started (the transport's timeout), before
  // it gets what is known of each port instead.
  ScrapeCache(std::vector<PortRecord> ports, ScrapeFn scrape, std::chrono::milliseconds interval,
              std::chrono::milliseconds max_wait);
  ~ScrapeCache();
  ScrapeCache(const ScrapeCache&) = delete;
  ScrapeCache& operator=(const ScrapeCache&) = delete;

  // Starts the worker, which scrapes every port once at once.
  void Start();
  // Asks the worker to end after the library call it is in and wakes the
  // waiting requests.
  void RequestStop();
  // The same, and waits for the worker's end.
  void Stop();
  // The same, but waits at most `grace`: false when the worker is still in
  // a library call then. It is left there (detached), so the caller must end
  // the process without destroying the cache or what the scrape uses.
  bool StopWithin(std::chrono::milliseconds grace);

  // What is known of each port, with its age. When the last scrape began
  // `interval` or more ago and none runs, starts one and waits for it, at
  // most `max_wait`. A request that comes while a scrape runs gets what is
  // known at once, unless a port has no status yet (then it waits for that,
  // as long at most).
  std::vector<CachedPort> Current();

  // How many scrapes of all ports have begun.
  uint64_t scrapes_begun() const;

 private:
  void Work();

  const ScrapeFn scrape_;
  const std::chrono::milliseconds interval_;
  const std::chrono::milliseconds max_wait_;

  mutable std::mutex mutex_;
  std::condition_variable wake_worker_;
  std::condition_variable scrape_ended_;
  std::condition_variable worker_ended_;
  std::vector<PortRecord> records_;
  bool requested_ = false;
  bool running_ = false;  // a scrape is under way
  bool stopping_ = false;
  bool worker_done_ = false;
  uint64_t begun_ = 0;
  uint64_t ended_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_begin_;
  std::thread worker_;
};

}  // namespace zirori::tool::metrics
