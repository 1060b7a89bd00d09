// The scrape cache with a scrape of its own in place of the library: one
// scrape at a time, shared by the requests within the interval, requests
// that never wait longer than the bound for a slow one, a status that is
// published before the port's other queries, and a stop that does not
// wait for an exchange under way.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "serve_cache.h"

namespace zirori::tool::metrics {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kKeys = {"counters.a", "counters.b"};

std::vector<PortRecord> Records(const std::vector<std::string>& ports) {
  std::vector<PortRecord> records;
  for (const std::string& port : ports) records.emplace_back(port, kKeys);
  return records;
}

void TakeStatus(PortRecord* record, int32_t code) {
  StatusResult status;
  status.up = status.answers = true;
  status.code = code;
  record->TakeStatus(status, Clock::now(), std::chrono::system_clock::now());
}

// Counts the scrapes per port and notes any two that overlap; each takes
// `delay` before its status, which reports the number of its scrape as the
// code, and sends no other query.
struct FakeScrapes {
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> calls{0};
  std::atomic<int> delay_ms{0};

  ScrapeCache::ScrapeFn Fn() {
    return [this](std::size_t, PortRecord* record, const ScrapeHooks& hooks) {
      if (running.fetch_add(1) != 0) overlapped = true;
      const int number = ++calls;
      record->BeginScrape(Clock::now());
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
      TakeStatus(record, number);
      record->EndScrape(Clock::now());
      hooks.published(*record);
      running.fetch_sub(1);
    };
  }
};

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

TEST(ScrapeCache, ConcurrentRequestsShareOneScrape) {
  FakeScrapes fake;
  ScrapeCache cache(Records({"P0", "P1", "P2"}), fake.Fn(), 10s, 2s);
  cache.Start();
  std::vector<std::future<std::vector<CachedPort>>> requests;
  for (int i = 0; i < 16; ++i) requests.push_back(std::async(std::launch::async, [&] { return cache.Current(); }));
  for (auto& request : requests) {
    const std::vector<CachedPort> ports = request.get();
    ASSERT_EQ(ports.size(), 3u);
    for (const CachedPort& port : ports) EXPECT_TRUE(port.scraped) << port.port;
  }
  EXPECT_EQ(fake.calls.load(), 3) << "one scrape of each of the three ports";
  EXPECT_EQ(cache.scrapes_begun(), 1u);
  EXPECT_FALSE(fake.overlapped.load());
  cache.Stop();
}

TEST(ScrapeCache, AScrapeOlderThanTheIntervalIsRenewed) {
  FakeScrapes fake;
  ScrapeCache cache(Records({"P0"}), fake.Fn(), 200ms, 2s);
  cache.Start();
  const int32_t first = cache.Current()[0].snapshot.status_code;
  EXPECT_EQ(cache.Current()[0].snapshot.status_code, first) << "within the interval";
  std::this_thread::sleep_for(300ms);
  const CachedPort renewed = cache.Current()[0];
  EXPECT_GT(renewed.snapshot.status_code, first);
  EXPECT_LT(renewed.age_seconds, 0.2);
  EXPECT_EQ(cache.scrapes_begun(), 2u);
}

TEST(ScrapeCache, ASlowScrapeDoesNotHoldRequestsBeyondTheBound) {
  FakeScrapes fake;
  ScrapeCache cache(Records({"P0", "P1"}), fake.Fn(), 100ms, 300ms);
  cache.Start();
  const std::vector<CachedPort> before = cache.Current();
  ASSERT_TRUE(before[0].scraped && before[1].scraped);
  fake.delay_ms = 1500;
  std::this_thread::sleep_for(150ms);

  // This request starts the slow scrape and waits for it no longer than the bound.
  auto start = Clock::now();
  const std::vector<CachedPort> waited = cache.Current();
  const double took = Seconds(Clock::now() - start);
  EXPECT_GE(took, 0.25);
  EXPECT_LT(took, 1.0);
  EXPECT_EQ(waited[0].snapshot.status_code, before[0].snapshot.status_code) << "the last scrape";
  EXPECT_GE(waited[0].age_seconds, 0.4);

  // One that comes while the scrape runs gets the last scrapes at once.
  start = Clock::now();
  const std::vector<CachedPort> meanwhile = cache.Current();
  EXPECT_LT(Seconds(Clock::now() - start), 0.1);
  EXPECT_EQ(meanwhile[1].snapshot.status_code, before[1].snapshot.status_code);
  EXPECT_GT(meanwhile[1].age_seconds, waited[1].age_seconds);
  EXPECT_EQ(cache.scrapes_begun(), 2u) << "the requests meanwhile start no scrape of their own";

  // Stop waits for the library call under way, then ends the worker.
  start = Clock::now();
  cache.Stop();
  EXPECT_LT(Seconds(Clock::now() - start), 3.0);
  EXPECT_FALSE(fake.overlapped.load());
}

// A port whose status answers at once and whose other queries are slow:
// the first request gets the status while they are still pending, and each
// value once it has come.
TEST(ScrapeCache, TheStatusIsPublishedBeforeTheOtherQueries) {
  constexpr auto kQuery = 400ms;
  ScrapeCache cache(
      Records({"P0"}),
      [&](std::size_t, PortRecord* record, const ScrapeHooks& hooks) {
        record->BeginScrape(Clock::now());
        TakeStatus(record, 7);
        hooks.published(*record);
        const std::vector<std::size_t> due = record->pending();
        for (std::size_t index : due) {
          if (hooks.stop()) break;
          std::this_thread::sleep_for(kQuery);
          ItemResult answer;
          answer.value = static_cast<int64_t>(10 + index);
          record->TakeItem(index, answer, Clock::now(), std::chrono::system_clock::now());
          hooks.published(*record);
        }
        record->EndScrape(Clock::now());
        hooks.published(*record);
      },
      10s, 5s);
  cache.Start();
  auto start = Clock::now();
  CachedPort first = cache.Current()[0];
  EXPECT_LT(Seconds(Clock::now() - start), 0.3) << "the first request waits for the status only";
  ASSERT_TRUE(first.scraped);
  EXPECT_TRUE(first.snapshot.up);
  EXPECT_EQ(first.snapshot.status_code, 7);
  EXPECT_TRUE(first.snapshot.numbers.empty());
  const auto report = first.record.Report(Clock::now(), [](WallTime) { return std::string("T"); });
  EXPECT_EQ(report["pending"], nlohmann::ordered_json(kKeys));
  EXPECT_TRUE(report["counters"]["a"].is_null());

  std::this_thread::sleep_for(kQuery + 200ms);
  const CachedPort later = cache.Current()[0];
  EXPECT_EQ(later.snapshot.numbers.count("counters.a"), 1u) << "the first value has come";
  EXPECT_EQ(later.snapshot.numbers.count("counters.b"), 0u) << "the second has not";
  cache.Stop();
}

// A port whose scrape is many slow exchanges: a stop waits for the one
// under way, not for the rest of the port, and neither does a request
// waiting for that scrape.
TEST(ScrapeCache, AStopWaitsOnlyForTheExchangeUnderWay) {
  constexpr int kExchanges = 20;
  constexpr auto kExchange = 200ms;  // a port's scrape: 4 s
  std::atomic<int> exchanges{0};
  ScrapeCache cache(
      Records({"P0", "P1"}),
      [&](std::size_t, PortRecord*, const ScrapeHooks& hooks) {
        for (int i = 0; i < kExchanges && !hooks.stop(); ++i) {
          ++exchanges;
          std::this_thread::sleep_for(kExchange);
        }
      },
      10s, 20s);
  cache.Start();
  auto request = std::async(std::launch::async, [&] { return cache.Current(); });
  std::this_thread::sleep_for(500ms);

  const auto start = Clock::now();
  cache.Stop();
  const double took = Seconds(Clock::now() - start);
  EXPECT_LT(took, 1.5) << "one exchange is " << Seconds(kExchange) << " s, the port's scrape "
                       << Seconds(kExchange * kExchanges) << " s";
  ASSERT_EQ(request.wait_for(1s), std::future_status::ready) << "the waiting request is released";
  const std::vector<CachedPort> ports = request.get();
  EXPECT_FALSE(ports[0].scraped) << "no status came";
  EXPECT_FALSE(ports[1].scraped);
  EXPECT_LT(exchanges.load(), kExchanges);
}

// An exchange that takes longer than the stop may wait: the worker is left
// in it, and nothing it publishes afterwards reaches the cache.
TEST(ScrapeCache, AStopWithinAGraceLeavesAnExchangeThatOutlastsIt) {
  std::promise<void> left;
  auto cache = std::make_unique<ScrapeCache>(
      Records({"P0"}),
      [&](std::size_t, PortRecord* record, const ScrapeHooks& hooks) {
        std::this_thread::sleep_for(1500ms);  // an exchange that nothing interrupts
        TakeStatus(record, 1);
        hooks.published(*record);
        left.set_value();
      },
      10s, 100ms);
  cache->Start();
  std::this_thread::sleep_for(100ms);
  const auto start = Clock::now();
  EXPECT_FALSE(cache->StopWithin(200ms));
  const double took = Seconds(Clock::now() - start);
  EXPECT_GE(took, 0.18);
  EXPECT_LT(took, 0.5);
  EXPECT_FALSE(cache->Current()[0].scraped);
  // The detached worker still uses the cache: it lives until the worker is done with it.
  left.get_future().wait();
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(cache->Current()[0].scraped) << "published after the stop";

  FakeScrapes fake;
  ScrapeCache quick(Records({"P0"}), fake.Fn(), 10s, 2s);
  quick.Start();
  quick.Current();
  EXPECT_TRUE(quick.StopWithin(200ms)) << "an idle worker ends at once";
}

TEST(ScrapeCache, TheLastChangeIsWhenTheCodeChanged) {
  std::atomic<int32_t> code{1};
  ScrapeCache cache(
      Records({"P0"}),
      [&](std::size_t, PortRecord* record, const ScrapeHooks& hooks) {
        record->BeginScrape(Clock::now());
        TakeStatus(record, code);
        record->EndScrape(Clock::now());
        hooks.published(*record);
      },
      50ms, 2s);
  cache.Start();
  const auto first = cache.Current()[0].record.last_change();
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(cache.Current()[0].record.last_change(), first) << "the same code";
  code = 2;
  std::this_thread::sleep_for(80ms);
  EXPECT_GT(cache.Current()[0].record.last_change(), first);
}

}  // namespace
}  // namespace zirori::tool::metrics
