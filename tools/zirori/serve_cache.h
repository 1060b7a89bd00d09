// The service's scrapes: one worker thread makes every library call, one
// port after the other, and keeps the last scrape of each port. Requests
// only read what it keeps, so they never overlap a library call, and many
// requests within the interval share one scrape.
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

#include "metrics_scrape.h"

namespace zirori::tool::metrics {

struct CachedPort {
  std::string port;
  bool scraped = false;  // false until the first scrape of the port ended
  PortScrape scrape;
  std::chrono::steady_clock::time_point taken;     // when its scrape ended
  std::chrono::system_clock::time_point taken_at;  // the same, as wall-clock time
  // When the status code was first seen as it is now.
  std::chrono::system_clock::time_point last_change;
  double age_seconds = 0;  // at the time of the request
};

class ScrapeCache {
 public:
  // Runs on the worker thread: scrapes port `index`, asking `stop` before
  // each exchange and sending no more once it says so.
  using ScrapeFn = std::function<PortScrape(std::size_t index, const std::function<bool()>& stop)>;

  // `interval`: a scrape is reused for that long. `max_wait`: the longest a
  // request waits for a scrape it started (the transport's timeout), before
  // it gets the last scrape of each port instead.
  ScrapeCache(std::vector<std::string> ports, ScrapeFn scrape, std::chrono::milliseconds interval,
              std::chrono::milliseconds max_wait);
  ~ScrapeCache();
  ScrapeCache(const ScrapeCache&) = delete;
  ScrapeCache& operator=(const ScrapeCache&) = delete;

  // Starts the worker, which scrapes every port once at once.
  void Start();
  // Asks the worker to end after the library call it is in (the scrape it
  // was in is dropped unfinished) and wakes the waiting requests.
  void RequestStop();
  // The same, and waits for the worker's end.
  void Stop();

  // The last scrape of each port, with its age. When the last scrape began
  // `interval` or more ago and none runs, starts one and waits for it, at
  // most `max_wait`. A request that comes while a scrape runs gets the
  // last scrapes at once, unless a port has none yet (then it waits too).
  std::vector<CachedPort> Current();

  // How many scrapes of all ports have begun.
  uint64_t scrapes_begun() const;

 private:
  void Work();

  const std::vector<std::string> ports_;
  const ScrapeFn scrape_;
  const std::chrono::milliseconds interval_;
  const std::chrono::milliseconds max_wait_;

  mutable std::mutex mutex_;
  std::condition_variable wake_worker_;
  std::condition_variable scrape_ended_;
  std::vector<CachedPort> cache_;
  bool requested_ = false;
  bool running_ = false;  // a scrape is under way
  bool stopping_ = false;
  uint64_t begun_ = 0;
  uint64_t ended_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_begin_;
  std::thread worker_;
};

}  // namespace zirori::tool::metrics
