// What a port's record keeps across scrapes, fed by hand at chosen times:
// a query the printer did not answer is asked again only after its
// back-off, which doubles and resets; a busy printer keeps its last
// values; a scrape cut short goes on where it stopped.
#include <gtest/gtest.h>

#include <algorithm>

#include "metrics_record.h"

namespace zirori::tool::metrics {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

const std::vector<std::string> kKeys = {"counters.a", "counters.b", "identity.serial_number"};
const SteadyTime kStart = std::chrono::steady_clock::now();
const WallTime kWall = std::chrono::system_clock::now();

StatusResult Status(bool answers, bool busy = false) {
  StatusResult status;
  status.up = status.answers = answers;
  status.busy = busy;
  status.code = answers ? 65537 : static_cast<int32_t>(0x80000000u);
  status.reason = answers ? "" : "no reply within 300 ms";
  return status;
}
ItemResult Answer(Json value) {
  ItemResult result;
  result.value = std::move(value);
  return result;
}
ItemResult NoAnswer() {
  ItemResult result;
  result.reason = "no reply within 300 ms";
  return result;
}

// One scrape at `at`: the status, then the answer of each pending query
// (`answers` by query), at most `limit` of them (the deadline). Returns the
// queries it sent.
std::vector<std::size_t> Scrape(PortRecord* record, std::chrono::seconds at, const StatusResult& status,
                                const std::vector<ItemResult>& answers, std::size_t limit = 99) {
  const SteadyTime now = kStart + at;
  record->BeginScrape(now);
  record->TakeStatus(status, now, kWall + at);
  const std::vector<std::size_t> due = record->pending();
  std::vector<std::size_t> sent;
  for (std::size_t i = 0; i < due.size() && i < limit; ++i) {
    record->TakeItem(due[i], answers[due[i]], now, kWall + at);
    sent.push_back(due[i]);
  }
  record->EndScrape(now);
  return sent;
}

std::string Utc(WallTime at) { return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(at - kWall).count()); }

TEST(PortRecord, AQueryNotAnsweredIsAskedAgainAfterADoublingBackOff) {
  PortRecord record("P", kKeys);
  const std::vector<ItemResult> b_lacking = {Answer(1), NoAnswer(), Answer("SN1")};
  EXPECT_EQ(Scrape(&record, 0s, Status(true), b_lacking).size(), 3u);
  // Asked at 0 s; next at 60 s, then after 120 s (180 s), then after 240 s (420 s).
  struct Case {
    std::chrono::seconds at;
    bool b_asked;
  };
  const Case cases[] = {{5s, false}, {59s, false}, {60s, true}, {150s, false}, {179s, false}, {180s, true},
                        {400s, false}, {420s, true}};
  for (const Case& c : cases) {
    const std::vector<std::size_t> sent = Scrape(&record, c.at, Status(true), b_lacking);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 1u), c.b_asked ? 1 : 0) << c.at.count() << " s";
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0u), 1) << "the answered ones are asked every scrape";
  }
  const PortSnapshot snapshot = record.Snapshot(kStart + 420s);
  EXPECT_EQ(snapshot.numbers.count("counters.b"), 0u) << "left out while backed off";
  EXPECT_EQ(snapshot.numbers.at("counters.a"), 1);
  EXPECT_EQ(snapshot.not_answered, 1);
  const Json report = record.Report(kStart + 420s, Utc);
  ASSERT_EQ(report["failures"].size(), 1u);
  EXPECT_EQ(report["failures"][0]["item"], "counters.b");
  EXPECT_EQ(report["failures"][0]["not_answered_since"], "0") << "since its first failure, not its last";
  EXPECT_TRUE(report["counters"]["b"].is_null());
  EXPECT_EQ(report["ok"], false);

  // Its answer ends the back-off: it is asked at every scrape again.
  const std::vector<ItemResult> all = {Answer(1), Answer(2), Answer("SN1")};
  Scrape(&record, 900s, Status(true), all);
  EXPECT_EQ(Scrape(&record, 905s, Status(true), all).size(), 3u);
  EXPECT_EQ(record.Snapshot(kStart + 905s).numbers.at("counters.b"), 2);
}

TEST(PortRecord, AStatusThatAnswersAgainEndsEveryBackOff) {
  PortRecord record("P", kKeys);
  Scrape(&record, 0s, Status(true), {NoAnswer(), NoAnswer(), Answer("SN1")});
  EXPECT_EQ(Scrape(&record, 5s, Status(true), {NoAnswer(), NoAnswer(), Answer("SN1")}).size(), 1u);
  EXPECT_TRUE(Scrape(&record, 10s, Status(false), {NoAnswer(), NoAnswer(), NoAnswer()}).empty());
  EXPECT_TRUE(record.Snapshot(kStart + 10s).texts.empty()) << "a port that is down shows no values";
  EXPECT_EQ(record.Report(kStart + 10s, Utc)["failures"][0]["item"], "status.code");
  EXPECT_EQ(Scrape(&record, 15s, Status(true), {Answer(1), Answer(2), Answer("SN1")}).size(), 3u);
  EXPECT_EQ(record.Snapshot(kStart + 15s).not_answered, 0);
}

TEST(PortRecord, ABusyPrinterKeepsItsLastValuesAndTheirAge) {
  PortRecord record("P", kKeys);
  EXPECT_FALSE(record.known());
  Scrape(&record, 0s, Status(true), {Answer(1), Answer(2), Answer("SN1")});
  EXPECT_TRUE(Scrape(&record, 30s, Status(false, true), {Answer(9), Answer(9), Answer("X")}).empty())
      << "nothing more is sent to a busy printer";
  PortSnapshot snapshot = record.Snapshot(kStart + 30s);
  EXPECT_TRUE(snapshot.busy);
  EXPECT_TRUE(snapshot.up) << "busy is not down";
  EXPECT_EQ(snapshot.numbers.at("counters.a"), 1);
  EXPECT_DOUBLE_EQ(*snapshot.age_seconds, 30.0);
  EXPECT_EQ(record.Report(kStart + 30s, Utc)["busy"], true);
  EXPECT_EQ(record.Report(kStart + 30s, Utc)["busy_reason"], "no reply within 300 ms") << "the transport's reason";
  Scrape(&record, 35s, Status(true), {Answer(3), Answer(4), Answer("SN1")});
  snapshot = record.Snapshot(kStart + 35s);
  EXPECT_FALSE(snapshot.busy);
  EXPECT_FALSE(record.Report(kStart + 35s, Utc).contains("busy_reason"));
  EXPECT_EQ(snapshot.numbers.at("counters.a"), 3);
  EXPECT_DOUBLE_EQ(*snapshot.age_seconds, 0.0);

  // Busy from the first look: known, with no status and no age.
  PortRecord held("H", kKeys);
  Scrape(&held, 0s, Status(false, true), {Answer(1), Answer(2), Answer("SN1")});
  EXPECT_TRUE(held.known());
  EXPECT_FALSE(held.Snapshot(kStart).status_known);
  EXPECT_FALSE(held.Snapshot(kStart).age_seconds.has_value());
}

TEST(PortRecord, AScrapeCutShortGoesOnWhereItStopped) {
  PortRecord record("P", kKeys);
  // The deadline lets one query through each scrape.
  const std::vector<ItemResult> all = {Answer(1), Answer(2), Answer("SN1")};
  EXPECT_EQ(Scrape(&record, 0s, Status(true), all, 1), std::vector<std::size_t>{0});
  EXPECT_EQ(record.left_unsent(), 2);
  EXPECT_EQ(Scrape(&record, 5s, Status(true), all, 1), std::vector<std::size_t>{1});
  EXPECT_EQ(Scrape(&record, 10s, Status(true), all, 1), std::vector<std::size_t>{2});
  EXPECT_EQ(Scrape(&record, 15s, Status(true), all), (std::vector<std::size_t>{0, 1, 2}));
  const Json report = record.Report(kStart + 15s, Utc);
  EXPECT_EQ(report["identity"]["serial_number"], "SN1");
  EXPECT_TRUE(report["pending"].empty());
}

}  // namespace
}  // namespace zirori::tool::metrics
