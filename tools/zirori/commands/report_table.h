// The report's queries after the status, in the report's order: the one
// list that `report`, `counters`, the scrape of `metrics` and `serve`, the
// exposition's info labels and the Python package (generated from it by
// report_table_python.cpp) walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "zirori_api.h"

namespace zirori::tool::report {

using NumericFn = decltype(&::GetPQTY);
using TextFn = decltype(&::GetFirmwVersion);
using SelectorTextFn = decltype(&::GetColorDataVersionRes);

enum class Form {
  kNumber,
  kHexNumber,     // a number, also shown in hexadecimal
  kIdentityText,  // names the printer, its media or its tables: an info label of the exposition
  kChangingText,  // changes as the printer runs (or with the block asked): in the documents only
};

// The argument of a query that takes one: a fixed selector, or kBlock, the
// RFID block number the caller gives (0 unless asked otherwise).
constexpr int32_t kNoArgument = -1;
constexpr int32_t kBlock = -2;

struct Group {
  const char* key;
  const char* title;
};

// A query reports failure as -1, a number and a text alike.
struct Query {
  const char* group;
  const char* key;    // in the group: the JSON key; "group.key" in the exposition and failures
  const char* label;  // of the text output
  const char* function;  // the library's export
  NumericFn host::Api::*number;
  TextFn host::Api::*text;
  SelectorTextFn host::Api::*selector_text;
  int32_t argument;
  Form form;
};

inline constexpr Group kGroups[] = {
    {"identity", "Identity"}, {"counters", "Counters"}, {"printer", "Printer"},
    {"media", "Media"},       {"color_table", "Colour table"},
};

// The function's name and its entry of the library, each spelt once.
#define ZIRORI_NUMBER(name) #name, &host::Api::name, nullptr, nullptr, kNoArgument
#define ZIRORI_TEXT(name) #name, nullptr, &host::Api::name, nullptr, kNoArgument
#define ZIRORI_SELECTOR_TEXT(name, argument) #name, nullptr, nullptr, &host::Api::name, argument

inline constexpr Query kQueries[] = {
    {"identity", "firmware_version", "firmware version", ZIRORI_TEXT(GetFirmwVersion), Form::kIdentityText},
    {"identity", "serial_number", "serial number", ZIRORI_TEXT(GetSerialNo), Form::kIdentityText},
    // The sensor text changes with the head's temperature.
    {"identity", "sensor_info", "sensor info", ZIRORI_TEXT(GetSensorInfo), Form::kChangingText},
    {"counters", "print_quantity", "print quantity", ZIRORI_NUMBER(GetPQTY), Form::kNumber},
    {"counters", "life", "life", ZIRORI_NUMBER(GetCounterL), Form::kNumber},
    {"counters", "a", "A", ZIRORI_NUMBER(GetCounterA), Form::kNumber},
    {"counters", "b", "B", ZIRORI_NUMBER(GetCounterB), Form::kNumber},
    {"counters", "matte", "matte", ZIRORI_NUMBER(GetCounterMatte), Form::kNumber},
    {"counters", "m", "M", ZIRORI_NUMBER(GetCounterM), Form::kNumber},
    {"counters", "p", "P", ZIRORI_NUMBER(GetCounterP), Form::kNumber},
    {"printer", "resolution_h", "resolution H", ZIRORI_NUMBER(GetResolutionH), Form::kNumber},
    {"printer", "resolution_v", "resolution V", ZIRORI_NUMBER(GetResolutionV), Form::kNumber},
    {"printer", "free_buffer", "free buffer", ZIRORI_NUMBER(GetFreeBuffer), Form::kNumber},
    {"media", "media", "media", ZIRORI_TEXT(GetMedia), Form::kIdentityText},
    {"media", "lot_number", "lot number", ZIRORI_TEXT(GetMediaLotNo), Form::kIdentityText},
    {"media", "media_counter", "media counter", ZIRORI_NUMBER(GetMediaCounter), Form::kNumber},
    {"media", "media_counter_r", "media counter R", ZIRORI_NUMBER(GetMediaCounter_R), Form::kNumber},
    {"media", "media_id_set", "media ID set", ZIRORI_NUMBER(GetMediaIdSetInfo), Form::kNumber},
    {"media", "initial_media_count", "initial media count", ZIRORI_NUMBER(GetInitialMediaCount), Form::kNumber},
    {"media", "color_offset", "colour offset", ZIRORI_NUMBER(GetMediaColorOffset), Form::kHexNumber},
    {"media", "rfid_media_class", "RFID media class", ZIRORI_TEXT(GetRfidMediaClass), Form::kIdentityText},
    {"media", "rfid_reserve_data", "RFID reserve data", ZIRORI_SELECTOR_TEXT(GetRfidReserveData, kBlock),
     Form::kChangingText},
    {"color_table", "version", "version", ZIRORI_TEXT(GetColorDataVersion), Form::kIdentityText},
    {"color_table", "version_300", "version (300)", ZIRORI_SELECTOR_TEXT(GetColorDataVersionRes, 0),
     Form::kIdentityText},
    {"color_table", "version_600", "version (600)", ZIRORI_SELECTOR_TEXT(GetColorDataVersionRes, 1),
     Form::kIdentityText},
    {"color_table", "checksum", "checksum", ZIRORI_TEXT(GetColorDataChecksum), Form::kIdentityText},
    {"color_table", "checksum_300", "checksum (300)", ZIRORI_SELECTOR_TEXT(GetColorDataChecksumRes, 0),
     Form::kIdentityText},
    {"color_table", "checksum_600", "checksum (600)", ZIRORI_SELECTOR_TEXT(GetColorDataChecksumRes, 1),
     Form::kIdentityText},
};

#undef ZIRORI_NUMBER
#undef ZIRORI_TEXT
#undef ZIRORI_SELECTOR_TEXT

// The longest label of the table, or `shortest` when that is longer.
constexpr std::size_t LongestLabel(std::size_t shortest) {
  std::size_t longest = shortest;
  for (const Query& query : kQueries) {
    std::size_t length = 0;
    while (query.label[length] != '\0') ++length;
    if (length > longest) longest = length;
  }
  return longest;
}

inline bool InGroup(const Query& query, const char* group) { return std::strcmp(query.group, group) == 0; }

// One query's outcome: the library's result, and its value (a number or a
// text) unless the result is the failure value.
struct Answer {
  int32_t result = -1;
  std::optional<nlohmann::ordered_json> value;
};
// Sends `query` to `port`; `block` is the argument of a kBlock query.
Answer Ask(const host::Api& api, PortHandle port, const Query& query, int32_t block);

}  // namespace zirori::tool::report
