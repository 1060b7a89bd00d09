/*
 * Turns the cached ports into the two texts served: the exposition and the JSON status document.
 * Both work only on the entries passed in and start no scrape. Times of day are written in UTC
 * through Utc(), which is also handed to each record's report.
 */
#include "serve_documents.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/clock.h"

namespace zirori::tool::metrics {

namespace {

using Json = nlohmann::ordered_json;

std::string Utc(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  // The part below a second, padded to three digits: 1700000000042 ms leaves 42, written as
  // ".042Z".
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
  const std::tm parts = platform::UtcParts(seconds);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  char full[48];
  std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(millis));
  return full;
}

}  // namespace

std::string MetricsText(const std::vector<CachedPort>& ports) {
  std::vector<PortSnapshot> snapshots;
  for (const CachedPort& entry : ports) {
    // A port not yet scraped is left out rather than shown with empty values.
    if (entry.scraped) snapshots.push_back(entry.snapshot);
  }
  return RenderExposition(snapshots);
}

Json StatusDocument(const std::vector<CachedPort>& ports, const ServeSettings& settings) {
  const auto now = std::chrono::steady_clock::now();
  Json document{{"generated_at", Utc(std::chrono::system_clock::now())},
                {"interval_seconds", settings.interval_seconds},
                {"ports", Json::array()}};
  for (const CachedPort& entry : ports) {
    Json port = settings.report_header ? settings.report_header(entry.port) : Json{{"port", entry.port}};
    const Json report = entry.record.Report(now, Utc);
    // Report fields are laid over the header's, so a key found in both takes the report's value.
    for (const auto& [key, value] : report.items()) port[key] = value;
    // null until the status query first answered or failed
    port["scrape"] = Json();
    // The age and duration come from the entry, fixed when the cache was read, not from `now`.
    if (entry.record.status_taken()) {
      port["scrape"] = Json{{"taken_at", Utc(entry.record.taken_at())},
                            {"age_seconds", entry.age_seconds},
                            {"duration_seconds", entry.snapshot.duration_seconds},
                            {"last_change", Utc(entry.record.last_change())}};
    }
    document["ports"].push_back(std::move(port));
  }
  return document;
}

}  // namespace zirori::tool::metrics
