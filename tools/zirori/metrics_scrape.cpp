/*
 * Scrapes one port into a `PortRecord`: the status first, then whichever report items the record
 * says are pending. The table `kItems` drives the second part, and its row numbers are the indexes
 * exchanged with the record, while `ItemKeys` lists the names in the same order. After each step
 * the record is published, so a reader can see results before the scrape has finished. A stop
 * request, the deadline or a busy transport ends the item loop early, yet the scrape is still
 * closed properly.
 */
#include "metrics_scrape.h"

#include <chrono>

#include "busy_marker.h"
#include "commands.h"
#include "status_code.h"

namespace zirori::tool::metrics {

namespace {

using NumericFn = decltype(&::GetPQTY);
using TextFn = decltype(&::GetFirmwVersion);
using SelectorTextFn = decltype(&::GetColorDataVersionRes);

constexpr std::size_t kTextBuffer = 4096;  // always holds a text reply and its terminator

// One query of the report: a number, a plain text, or a text that takes a
// selector or a block number. Every one of them reports failure as -1.
struct Item {
  const char* group;
  const char* key;
  // Exactly one of the three pointers is set in a row; `ReadItem` tests them in this order and
  // takes the last one for granted.
  NumericFn host::Api::*number;
  TextFn host::Api::*text;
  SelectorTextFn host::Api::*selector_text;
  // Used only with `selector_text`: the block number for the RFID data, or the selector that is 0
  // in the `_300` rows and 1 in the `_600` rows.
  int32_t argument;
};

// A row's position is its identity: index 3, for instance, is `counters.print_quantity` both here
// and in the list from `ItemKeys`. A new row therefore needs no change elsewhere in this code, but
// indexes kept from another order would not match.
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

ItemResult ReadItem(const host::Api& api, PortHandle handle, const Item& item,
                    const std::function<std::string()>& transport_error) {
  ItemResult result;
  if (item.number != nullptr) {
    const int32_t value = (api.*item.number)(handle);
    result.result = value;
    // Zero is a genuine reading and is kept; only -1 leaves the value unset.
    if (value != -1) result.value = value;
  } else {
    // Zero-filled, so that it is a valid empty string even if the call succeeds without writing to
    // it.
    char buffer[kTextBuffer] = {};
    result.result = item.text != nullptr ? (api.*item.text)(handle, buffer)
                                         : (api.*item.selector_text)(handle, buffer, item.argument);
    if (result.result != -1) result.value = std::string(buffer);
  }
  // The reason describes the last exchange, so it must be fetched before the next query.
  if (!result.value) {
    result.reason = transport_error();
    result.busy = IsBusyReason(result.reason);
  }
  return result;
}

}  // namespace

// The marker may stand anywhere in the reason, so text around it does not matter.
bool IsBusyReason(const std::string& reason) { return reason.find(ZIRORI_BUSY_MARKER) != std::string::npos; }

std::vector<std::string> ItemKeys() {
  std::vector<std::string> keys;
  for (const Item& item : kItems) keys.push_back(std::string(item.group) + "." + item.key);
  return keys;
}

void ScrapePort(const host::Api& api, PortHandle handle, const std::function<std::string()>& transport_error,
                const ScrapeLimits& limits, PortRecord* record) {
  using Clock = std::chrono::steady_clock;
  // The deadline counts from here and so includes the status query. A steady clock keeps it
  // unaffected by changes of the system time.
  const auto start = Clock::now();
  const auto publish = [&] {
    if (limits.published) limits.published(*record);
  };
  record->BeginScrape(start);

  const StatusReading reading =
      CheckStatus(api, handle, DecodeStatus(api.GetStatus(handle)), transport_error);
  StatusResult status;
  status.up = reading.status.valid;
  // A status code that is not recognised still proves that the printer answers, so such a port is
  // not up but its items are read. Busy is considered only when there was no answer at all.
  status.answers = status.up || reading.unknown_answer;
  status.busy = !status.answers && IsBusyReason(reading.reason);
  status.code = reading.status.code;
  if (status.up) {
    status.class_name = reading.status.class_name;
    status.printer_state = StateText(reading.status);
  }
  status.json = StatusJson(reading.status);
  status.reason = reading.reason;
  // The status is taken and published before the first item, so readers need not wait for the
  // whole report.
  record->TakeStatus(status, Clock::now(), std::chrono::system_clock::now());
  publish();

  if (record->answers()) {
    // Taken as a copy, because `TakeItem` changes the record while the loop runs.
    const std::vector<std::size_t> due = record->pending();
    for (std::size_t index : due) {
      // Tested between queries, never during one, so a scrape can overrun its deadline by the
      // length of one exchange. Items not reached are simply not taken.
      if ((limits.stop && limits.stop()) || Clock::now() - start >= limits.deadline) break;
      const ItemResult result = ReadItem(api, handle, kItems[index], transport_error);
      record->TakeItem(index, result, Clock::now(), std::chrono::system_clock::now());
      publish();
      // The busy result itself has been recorded and published; the remaining items are not asked,
      // as the transport is in use.
      if (result.busy) break;
    }
  }
  // Reached on every path, whether the port gave no answer, the loop broke off or all items were
  // read, so each `BeginScrape` has its `EndScrape`.
  record->EndScrape(Clock::now());
  publish();
}

}  // namespace zirori::tool::metrics
