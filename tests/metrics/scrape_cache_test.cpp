// The scrape cache with a scrape of its own in place of the library: one
// scrape at a time, shared by the requests within the interval, and
// requests that never wait longer than the bound for a slow one.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "serve_cache.h"

namespace zirori::tool::metrics {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts the scrapes per port and notes any two that overlap; each takes
// `delay` and reports the number of its scrape as the status code.
struct FakeScrapes {
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> calls{0};
  std::atomic<int> delay_ms{0};

  ScrapeCache::ScrapeFn Fn() {
    return [this](std::size_t index, const std::function<bool()>&) {
      if (running.fetch_add(1) != 0) overlapped = true;
      const int number = ++calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
      PortScrape scrape;
      scrape.snapshot.port = "P" + std::to_string(index);
      scrape.snapshot.up = true;
      scrape.snapshot.status_code = number;
      running.fetch_sub(1);
      return scrape;
    };
  }
};

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

TEST(ScrapeCache, ConcurrentRequestsShareOneScrape) {
  FakeScrapes fake;
  ScrapeCache cache({"P0", "P1", "P2"}, fake.Fn(), 10s, 2s);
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
  ScrapeCache cache({"P0"}, fake.Fn(), 200ms, 2s);
  cache.Start();
  const int32_t first = cache.Current()[0].scrape.snapshot.status_code;
  EXPECT_EQ(cache.Current()[0].scrape.snapshot.status_code, first) << "within the interval";
  std::this_thread::sleep_for(300ms);
  const CachedPort renewed = cache.Current()[0];
  EXPECT_GT(renewed.scrape.snapshot.status_code, first);
  EXPECT_LT(renewed.age_seconds, 0.2);
  EXPECT_EQ(cache.scrapes_begun(), 2u);
}

TEST(ScrapeCache, ASlowScrapeDoesNotHoldRequestsBeyondTheBound) {
  FakeScrapes fake;
  ScrapeCache cache({"P0", "P1"}, fake.Fn(), 100ms, 300ms);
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
  EXPECT_EQ(waited[0].scrape.snapshot.status_code, before[0].scrape.snapshot.status_code) << "the last scrape";
  EXPECT_GE(waited[0].age_seconds, 0.4);

  // One that comes while the scrape runs gets the last scrapes at once.
  start = Clock::now();
  const std::vector<CachedPort> meanwhile = cache.Current();
  EXPECT_LT(Seconds(Clock::now() - start), 0.1);
  EXPECT_EQ(meanwhile[1].scrape.snapshot.status_code, before[1].scrape.snapshot.status_code);
  EXPECT_GT(meanwhile[1].age_seconds, waited[1].age_seconds);
  EXPECT_EQ(cache.scrapes_begun(), 2u) << "the requests meanwhile start no scrape of their own";

  // Stop waits for the library call under way, then ends the worker.
  start = Clock::now();
  cache.Stop();
  EXPECT_LT(Seconds(Clock::now() - start), 3.0);
  EXPECT_FALSE(fake.overlapped.load());
}

// A port whose scrape is many slow exchanges: a stop waits for the one
// under way, not for the rest of the port, and neither does a request
// waiting for that scrape. The unfinished scrape is not kept.
TEST(ScrapeCache, AStopWaitsOnlyForTheExchangeUnderWay) {
  constexpr int kExchanges = 20;
  constexpr auto kExchange = 200ms;  // a port's scrape: 4 s
  std::atomic<int> exchanges{0};
  ScrapeCache cache(
      {"P0", "P1"},
      [&](std::size_t, const std::function<bool()>& stop) {
        PortScrape scrape;
        for (int i = 0; i < kExchanges && !stop(); ++i) {
          ++exchanges;
          std::this_thread::sleep_for(kExchange);
        }
        scrape.snapshot.up = true;
        return scrape;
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
  EXPECT_FALSE(ports[0].scraped) << "the unfinished scrape is dropped";
  EXPECT_FALSE(ports[1].scraped);
  EXPECT_LT(exchanges.load(), kExchanges);
}

TEST(ScrapeCache, TheLastChangeIsWhenTheCodeChanged) {
  std::atomic<int32_t> code{1};
  ScrapeCache cache(
      {"P0"},
      [&](std::size_t, const std::function<bool()>&) {
        PortScrape scrape;
        scrape.snapshot.up = true;
        scrape.snapshot.status_code = code;
        return scrape;
      },
      50ms, 2s);
  cache.Start();
  const auto first = cache.Current()[0].last_change;
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(cache.Current()[0].last_change, first) << "the same code";
  code = 2;
  std::this_thread::sleep_for(80ms);
  EXPECT_GT(cache.Current()[0].last_change, first);
}

}  // namespace
}  // namespace zirori::tool::metrics
