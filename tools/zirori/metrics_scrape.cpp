#include "metrics_scrape.h"

#include <chrono>

#include "commands.h"
#include "status_code.h"

namespace zirori::tool::metrics {

namespace {

using Json = nlohmann::ordered_json;
using NumericFn = decltype(&::GetPQTY);
using TextFn = decltype(&::GetFirmwVersion);
using SelectorTextFn = decltype(&::GetColorDataVersionRes);

constexpr std::size_t kTextBuffer = 4096;  // always holds a text reply and its terminator

// One query of the report: a number, a plain text, or a text that takes a
// selector or a block number. Every one of them reports failure as -1.
struct Item {
  const char* group;
  const char* key;
  NumericFn host::Api::*number;
  TextFn host::Api::*text;
  SelectorTextFn host::Api::*selector_text;
  int32_t argument;
};

constexpr Item kItems[] = {
    {"identity", "firmware_version", nullptr, &host::Api::GetFirmwVersion, nullptr, 0},
    {"identity", "serial_number", nullptr, &host::Api::GetSerialNo, nullptr, 0},
    {"identity", "sensor_info", nullptr, &host::Api::GetSensorInfo, nullptr, 0},
    {"counters", "print_quantity", &host::Api::GetPQTY, nullptr, nullptr, 0},
    {"counters", "life", &host::Api::GetCounterL, nullptr, nullptr, 0},
    {"counters", "a", &host::Api::GetCounterA, nullptr, nullptr, 0},
    {"counters", "b", &host::Api::GetCounterB, nullptr, nullptr, 0},
    {"counters", "matte", &host::Api::GetCounterMatte, nullptr, nullptr, 0},
    {"counters", "m", &host::Api::GetCounterM, nullptr, nullptr, 0},
    {"counters", "p", &host::Api::GetCounterP, nullptr, nullptr, 0},
    {"printer", "resolution_h", &host::Api::GetResolutionH, nullptr, nullptr, 0},
    {"printer", "resolution_v", &host::Api::GetResolutionV, nullptr, nullptr, 0},
    {"printer", "free_buffer", &host::Api::GetFreeBuffer, nullptr, nullptr, 0},
    {"media", "media", nullptr, &host::Api::GetMedia, nullptr, 0},
    {"media", "lot_number", nullptr, &host::Api::GetMediaLotNo, nullptr, 0},
    {"media", "media_counter", &host::Api::GetMediaCounter, nullptr, nullptr, 0},
    {"media", "media_counter_r", &host::Api::GetMediaCounter_R, nullptr, nullptr, 0},
    {"media", "media_id_set", &host::Api::GetMediaIdSetInfo, nullptr, nullptr, 0},
    {"media", "initial_media_count", &host::Api::GetInitialMediaCount, nullptr, nullptr, 0},
    {"media", "color_offset", &host::Api::GetMediaColorOffset, nullptr, nullptr, 0},
    {"media", "rfid_media_class", nullptr, &host::Api::GetRfidMediaClass, nullptr, 0},
    {"media", "rfid_reserve_data", nullptr, nullptr, &host::Api::GetRfidReserveData, 0},
    {"color_table", "version", nullptr, &host::Api::GetColorDataVersion, nullptr, 0},
    {"color_table", "version_300", nullptr, nullptr, &host::Api::GetColorDataVersionRes, 0},
    {"color_table", "version_600", nullptr, nullptr, &host::Api::GetColorDataVersionRes, 1},
    {"color_table", "checksum", nullptr, &host::Api::GetColorDataChecksum, nullptr, 0},
    {"color_table", "checksum_300", nullptr, nullptr, &host::Api::GetColorDataChecksumRes, 0},
    {"color_table", "checksum_600", nullptr, nullptr, &host::Api::GetColorDataChecksumRes, 1},
};

}  // namespace

PortScrape ScrapePort(const host::Api& api, PortHandle handle, const std::string& port,
                      const std::function<std::string()>& transport_error, const std::function<bool()>& stop) {
  const auto start = std::chrono::steady_clock::now();
  PortScrape scrape;
  PortSnapshot& snapshot = scrape.snapshot;
  snapshot.port = port;
  Json& report = scrape.report;
  Json failures = Json::array();
  const auto fail = [&](const std::string& item, int64_t result, const std::string& reason) {
    Json failure{{"item", item}, {"result", result}};
    if (!reason.empty()) failure["reason"] = reason;
    failures.push_back(std::move(failure));
    ++snapshot.exchange_failures;
  };

  const StatusReading reading =
      CheckStatus(api, handle, DecodeStatus(api.GetStatus(handle)), transport_error);
  const DecodedStatus& status = reading.status;
  report["status"] = StatusJson(status);
  snapshot.up = status.valid;
  // The printer answers its exchanges, although perhaps with a state the library does not know.
  const bool answers = status.valid || reading.unknown_answer;
  if (status.valid) {
    snapshot.status_code = status.code;
    snapshot.status_class = status.class_name;
    snapshot.printer_state = StateText(status);
  } else {
    fail("status.code", status.code, reading.reason);
  }

  for (const Item& item : kItems) {
    Json& group = report[item.group];
    if (group.is_null()) group = Json::object();
    const std::string key = std::string(item.group) + "." + item.key;
    if (!answers || stop()) {
      group[item.key] = nullptr;
      continue;
    }
    if (item.number != nullptr) {
      const int32_t value = (api.*item.number)(handle);
      if (value == -1) {
        group[item.key] = nullptr;
        fail(key, value, transport_error());
      } else {
        group[item.key] = value;
        snapshot.numbers[key] = value;
      }
      continue;
    }
    char buffer[kTextBuffer] = {};
    const int32_t result = item.text != nullptr ? (api.*item.text)(handle, buffer)
                                                : (api.*item.selector_text)(handle, buffer, item.argument);
    if (result == -1) {
      group[item.key] = nullptr;
      fail(key, result, transport_error());
    } else {
      group[item.key] = std::string(buffer);
      snapshot.texts[key] = buffer;
    }
  }
  report["ok"] = failures.empty();
  report["failures"] = std::move(failures);
  snapshot.duration_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return scrape;
}

}  // namespace zirori::tool::metrics
