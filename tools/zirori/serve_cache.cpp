/*
 * Keeps the latest scrape of each port and lets one worker thread refresh it on demand. Current
 * sets requested_ and wakes the worker; Work scrapes the ports in turn, stores each result and
 * wakes the waiting requests through scrape_ended_. The flags, counters and cached entries are
 * shared under mutex_, which the worker releases during a scrape.
 */
#include "serve_cache.h"

namespace zirori::tool::metrics {

// cache_ gets one entry per port in the same order, so one index serves ports_, cache_ and
// scrape_.
ScrapeCache::ScrapeCache(std::vector<std::string> ports, ScrapeFn scrape, std::chrono::milliseconds interval,
                         std::chrono::milliseconds max_wait)
    : ports_(std::move(ports)), scrape_(std::move(scrape)), interval_(interval), max_wait_(max_wait) {
  for (const std::string& port : ports_) {
    CachedPort entry;
    entry.port = port;
    cache_.push_back(std::move(entry));
  }
}

ScrapeCache::~ScrapeCache() { Stop(); }

// The request is set before the thread exists, so the worker's first wait passes without a
// notification.
void ScrapeCache::Start() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_ = true;
  }
  worker_ = std::thread([this] { Work(); });
}

void ScrapeCache::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_worker_.notify_all();
  scrape_ended_.notify_all();
}

void ScrapeCache::Stop() {
  RequestStop();
  // Not joinable after an earlier Stop or without a Start, so Stop can be called again, as the
  // destructor does.
  if (worker_.joinable()) worker_.join();
}

uint64_t ScrapeCache::scrapes_begun() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return begun_;
}

void ScrapeCache::Work() {
  // Locks mutex_ itself, so it must only be called while the worker has released the lock; the
  // mutex is not recursive.
  const std::function<bool()> stop = [this] {
    std::lock_guard<std::mutex> guard(mutex_);
    return stopping_;
  };
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_worker_.wait(lock, [this] { return requested_ || stopping_; });
    if (stopping_) return;
    requested_ = false;
    running_ = true;
    ++begun_;
    last_begin_ = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < ports_.size() && !stopping_; ++i) {
      // The library call runs without the lock: requests read the cache meanwhile.
      lock.unlock();
      PortScrape scrape = scrape_(i, stop);
      const auto taken = std::chrono::steady_clock::now();
      const auto taken_at = std::chrono::system_clock::now();
      lock.lock();
      // The code after the loop still runs, then the next wait returns at once and Work ends.
      if (stopping_) break;  // an unfinished scrape, cut short by the stop
      CachedPort& entry = cache_[i];
      // The first scrape counts as a change; later, only a different status code or `up` value
      // does.
      if (!entry.scraped || entry.scrape.snapshot.status_code != scrape.snapshot.status_code ||
          entry.scrape.snapshot.up != scrape.snapshot.up) {
        entry.last_change = taken_at;
      }
      entry.scraped = true;
      entry.scrape = std::move(scrape);
      entry.taken = taken;
      entry.taken_at = taken_at;
      scrape_ended_.notify_all();  // a waiting request may take a port with its first scrape
    }
    running_ = false;
    ++ended_;
    scrape_ended_.notify_all();
  }
}

std::vector<CachedPort> ScrapeCache::Current() {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  const auto deadline = now + max_wait_;
  const auto unscraped = [this] {
    for (const CachedPort& entry : cache_) {
      if (!entry.scraped) return true;
    }
    return false;
  };
  // The interval counts from the last scrape's begin. Setting requested_ under the lock keeps a
  // second request from starting another scrape.
  if (!running_ && !requested_ && !stopping_ && (!last_begin_ || now - *last_begin_ >= interval_)) {
    requested_ = true;
    // With 4 scrapes ended, the request waits for the fifth.
    const uint64_t target = ended_ + 1;
    wake_worker_.notify_all();
    scrape_ended_.wait_until(lock, deadline, [&] { return ended_ >= target || stopping_; });
  } else if (unscraped()) {
    scrape_ended_.wait_until(lock, deadline, [&] { return !unscraped() || stopping_; });
  }
  // Copied after the wait, so results stored meanwhile are included; on a timeout, a port may
  // still be unscraped.
  std::vector<CachedPort> ports = cache_;
  const auto at = std::chrono::steady_clock::now();
  for (CachedPort& entry : ports) {
    if (entry.scraped) entry.age_seconds = std::chrono::duration<double>(at - entry.taken).count();
  }
  return ports;
}

}  // namespace zirori::tool::metrics
