/*
 * Shares the scrapes of one worker thread among many callers. Current() sets a flag to ask for a
 * scrape; Work() takes it, goes through the ports and stores each published record, waking the
 * callers that wait. The state both sides touch is guarded by mutex_. Stopping is final, as
 * stopping_ is never cleared.
 */
#include "serve_cache.h"

namespace zirori::tool::metrics {

ScrapeCache::ScrapeCache(std::vector<PortRecord> ports, ScrapeFn scrape, std::chrono::milliseconds interval,
                         std::chrono::milliseconds max_wait)
    : scrape_(std::move(scrape)), interval_(interval), max_wait_(max_wait), records_(std::move(ports)) {}

ScrapeCache::~ScrapeCache() { Stop(); }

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
    // Set under the lock, so a waiter cannot test its condition, miss this change and then sleep
    // through the notify.
    stopping_ = true;
  }
  wake_worker_.notify_all();
  scrape_ended_.notify_all();
}

void ScrapeCache::Stop() {
  RequestStop();
  if (worker_.joinable()) worker_.join();
}

bool ScrapeCache::StopWithin(std::chrono::milliseconds grace) {
  RequestStop();
  if (!worker_.joinable()) return true;
  bool done = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done = worker_ended_.wait_for(lock, grace, [this] { return worker_done_; });
  }
  if (done) {
    worker_.join();
  } else {
    worker_.detach();
  }
  return done;
}

uint64_t ScrapeCache::scrapes_begun() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return begun_;
}

void ScrapeCache::Work() {
  ScrapeHooks hooks;
  hooks.stop = [this] {
    std::lock_guard<std::mutex> guard(mutex_);
    return stopping_;
  };
  std::size_t current = 0;
  hooks.published = [this, &current](const PortRecord& record) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // Once stopping, late results are dropped and the cache keeps its last records.
      if (stopping_) return;
      records_[current] = record;
    }
    scrape_ended_.notify_all();  // a waiting request may take a port's first answer
  };
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_worker_.wait(lock, [this] { return requested_ || stopping_; });
    if (stopping_) break;
    requested_ = false;
    running_ = true;
    ++begun_;
    last_begin_ = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < records_.size() && !stopping_; ++i) {
      current = i;
      // The scrape works on a copy; only what it hands to hooks.published gets back into records_.
      PortRecord record = records_[i];
      // The library calls run without the lock: requests read the cache meanwhile.
      lock.unlock();
      // Both hooks lock mutex_, which is not recursive, so calling this with the lock held would
      // deadlock.
      scrape_(i, &record, hooks);
      lock.lock();
    }
    running_ = false;
    ++ended_;
    scrape_ended_.notify_all();
  }
  worker_done_ = true;
  worker_ended_.notify_all();
}

std::vector<CachedPort> ScrapeCache::Current() {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  const auto deadline = now + max_wait_;
  const auto unscraped = [this] {
    for (const PortRecord& record : records_) {
      if (!record.known()) return true;
    }
    return false;
  };
  if (!running_ && !requested_ && !stopping_ && (!last_begin_ || now - *last_begin_ >= interval_)) {
    requested_ = true;
    // No scrape is running or requested here, so the next to end is the one asked for: with ended_
    // at 3, the wait is for 4.
    const uint64_t target = ended_ + 1;
    wake_worker_.notify_all();
    scrape_ended_.wait_until(lock, deadline, [&] { return ended_ >= target || stopping_; });
  } else if (unscraped()) {
    scrape_ended_.wait_until(lock, deadline, [&] { return !unscraped() || stopping_; });
  }
  std::vector<CachedPort> ports;
  // Read again after the wait: a status taken during it would lie later than `now`.
  const auto at = std::chrono::steady_clock::now();
  for (const PortRecord& record : records_) {
    CachedPort entry{record.port(), record.known(), record, record.Snapshot(at), 0};
    if (entry.snapshot.age_seconds) entry.age_seconds = *entry.snapshot.age_seconds;
    ports.push_back(std::move(entry));
  }
  return ports;
}

}  // namespace zirori::tool::metrics
