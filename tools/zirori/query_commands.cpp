// status, counters and report: the printer's queries, each value printed
// as it arrives.
#include <map>

#include "commands.h"

namespace zirori::tool {

namespace {

constexpr std::size_t kTextBuffer = 4096;  // always holds a text reply and its terminator

using NumericFn = decltype(&::GetPQTY);
using TextFn = decltype(&::GetFirmwVersion);
using SelectorTextFn = decltype(&::GetColorDataVersionRes);

// Walks the fields of StatusJson, so that object decides both which values are reported and their
// order. The map `shown` only supplies a label and a text for some of them; an entry whose key
// StatusJson does not produce is not printed.
void AddStatus(Output& out, const Session& session) {
  const StatusReading reading = ReadStatus(session);
  const DecodedStatus& status = reading.status;
  // The readable lines; the other fields appear in the JSON document only.
  std::map<std::string, std::pair<std::string, std::string>> shown = {
      {"code", {"code", Hex32(status.code) + " (" + std::to_string(status.code) + ")"}},
      {"class", {"class", status.valid            ? status.class_name
                          : reading.unknown_answer ? "invalid: the printer answered a state the library does not know"
                                                   : "invalid: the exchange failed, or the printer's state is unknown"}}};
  // The detail bit and the printer state get a readable line only for a valid status; otherwise
  // such fields are added without a label.
  if (status.valid) {
    shown["detail_bit"] = {"detail bit", std::to_string(status.detail_bit)};
    shown["state"] = {"printer state", StateText(status) + (status.fu_form ? " (FU form)" : "")};
  }
  out.Group("status", "Status");
  const Json fields = StatusJson(status);
  for (const auto& [key, value] : fields.items()) {
    const auto line = shown.find(key);
    if (line == shown.end()) {
      out.Add(key, "", value, "");
    } else {
      out.Add(key, line->second.first, value, line->second.second);
    }
  }
  // The loop has already added the value of `code`, so the failure is only listed here; Fail would
  // replace that value with null. This must stay after the Group call, which sets the group that
  // the failure is listed under.
  if (!status.valid) out.RecordFailure("code", status.code, reading.reason, reading.own_reason);
}

// One numeric query as a table row. `query` points to a member of host::Api that is itself a
// function pointer, so a function fits in the table only if its type is that of GetPQTY.
struct NumericItem {
  const char* key;
  const char* label;
  NumericFn host::Api::*query;
  bool hex = false;  // also shown in hexadecimal
};

// Sends the queries in table order and goes on after a failed one, so one failure costs one value
// and not the rest. The transport's reason is asked for right after the failed call, before the
// next query is sent.
void AddNumbers(Output& out, const Session& session, const std::vector<NumericItem>& items) {
  for (const NumericItem& item : items) {
    // The parentheses are needed: a call binds tighter than `.*`, so the function pointer has to
    // be taken out of the Api first.
    const int32_t value = (session.api().*item.query)(session.port());
    session.ReportNotice();
    if (value == -1) {
      out.Fail(item.key, item.label, value, session.TransportError());
    } else {
      // The document gets the plain number; the hexadecimal form is part of the text only.
      out.Add(item.key, item.label, value, std::to_string(value) + (item.hex ? " (" + Hex32(value) + ")" : ""));
    }
  }
}

// One text query: a plain one, or one that takes a selector or a number.
struct TextItem {
  const char* key;
  const char* label;
  // A row sets either `query` or `selector_query` and leaves the other null. A non-null `query`
  // wins, so `selector_query` must be set whenever `query` is null.
  TextFn host::Api::*query;
  SelectorTextFn host::Api::*selector_query;
  // Passed to `selector_query` only; rows with a plain `query` put 0 here and it is not read.
  int32_t argument;
};

// The counterpart of AddNumbers for text: -1 is the one result taken as failure, and the buffer is
// read only for other results.
void AddTexts(Output& out, const Session& session, const std::vector<TextItem>& items) {
  for (const TextItem& item : items) {
    // Cleared for each item, so a query that writes nothing yields an empty string and not the
    // previous item's text. The calls are given no buffer size, so kTextBuffer has to cover the
    // longest reply.
    char buffer[kTextBuffer] = {};
    const int32_t result = item.query != nullptr
                               ? (session.api().*item.query)(session.port(), buffer)
                               : (session.api().*item.selector_query)(session.port(), buffer, item.argument);
    session.ReportNotice();
    if (result == -1) {
      out.Fail(item.key, item.label, result, session.TransportError());
    } else {
      // The string ends at the first zero byte. The document gets it as it came, the readable line
      // gets it through ShownText.
      const std::string text(buffer);
      out.Add(item.key, item.label, text, ShownText(text));
    }
  }
}

// Used by both the counters and the report command through AddCounters, so a row added here
// appears in both. The first string of a row is its key in the JSON document, which readers of
// that document depend on.
const std::vector<NumericItem> kCounters = {
    {"print_quantity", "print quantity", &host::Api::GetPQTY},
    {"life", "life", &host::Api::GetCounterL},
    {"a", "A", &host::Api::GetCounterA},
    {"b", "B", &host::Api::GetCounterB},
    {"matte", "matte", &host::Api::GetCounterMatte},
    {"m", "M", &host::Api::GetCounterM},
    {"p", "P", &host::Api::GetCounterP},
};

void AddCounters(Output& out, const Session& session) {
  out.Group("counters", "Counters");
  AddNumbers(out, session, kCounters);
}

// Label widths: the longest label each command prints.
constexpr std::size_t kStatusWidth = 13;  // "printer state"
constexpr std::size_t kReportWidth = 19;  // "initial media count"

// A null session ends the command before an Output exists, so nothing is reported through one.
int RunStatus(Context& context) {
  Session* session = context.OpenSession();
  if (session == nullptr) return kExitFailure;
  Output out(context.options.json, kStatusWidth);
  AddPlace(out, *session);
  AddStatus(out, *session);
  return Finish(out, *session, "the status query");
}

int RunCounters(Context& context) {
  Session* session = context.OpenSession();
  if (session == nullptr) return kExitFailure;
  Output out(context.options.json, kStatusWidth);
  AddPlace(out, *session);
  AddCounters(out, *session);
  return Finish(out, *session, "a counter query");
}

// Runs the status and then each group in turn, and does not stop at a failure: the later queries
// are sent even when the status could not be read.
int RunReport(Context& context, int64_t rfid_block) {
  Session* session = context.OpenSession();
  if (session == nullptr) return kExitFailure;
  Output out(context.options.json, kReportWidth);
  AddPlace(out, *session);
  AddStatus(out, *session);
  out.Group("identity", "Identity");
  AddTexts(out, *session,
           {{"firmware_version", "firmware version", &host::Api::GetFirmwVersion, nullptr, 0},
            {"serial_number", "serial number", &host::Api::GetSerialNo, nullptr, 0},
            {"sensor_info", "sensor info", &host::Api::GetSensorInfo, nullptr, 0}});
  AddCounters(out, *session);
  out.Group("printer", "Printer");
  AddNumbers(out, *session,
             {{"resolution_h", "resolution H", &host::Api::GetResolutionH},
              {"resolution_v", "resolution V", &host::Api::GetResolutionV},
              {"free_buffer", "free buffer", &host::Api::GetFreeBuffer}});
  // The three calls that follow share this group, because it stays current until the next Group
  // call. Texts and numbers need separate calls, and their order is the order of the printed
  // lines.
  out.Group("media", "Media");
  AddTexts(out, *session,
           {{"media", "media", &host::Api::GetMedia, nullptr, 0},
            {"lot_number", "lot number", &host::Api::GetMediaLotNo, nullptr, 0}});
  AddNumbers(out, *session,
             {{"media_counter", "media counter", &host::Api::GetMediaCounter},
              {"media_counter_r", "media counter R", &host::Api::GetMediaCounter_R},
              {"media_id_set", "media ID set", &host::Api::GetMediaIdSetInfo},
              {"initial_media_count", "initial media count", &host::Api::GetInitialMediaCount},
              {"color_offset", "colour offset", &host::Api::GetMediaColorOffset, true}});
  // The block number travels as the row's `argument` and is narrowed to int32_t, so the range that
  // --rfid-block accepts has to fit that type.
  AddTexts(out, *session,
           {{"rfid_media_class", "RFID media class", &host::Api::GetRfidMediaClass, nullptr, 0},
            {"rfid_reserve_data", "RFID reserve data", nullptr, &host::Api::GetRfidReserveData,
             static_cast<int32_t>(rfid_block)}});
  out.Group("color_table", "Colour table");
  // For the rows with a selector, `argument` is an index and not the number in the key: 0 goes
  // with the _300 keys and 1 with the _600 keys.
  AddTexts(out, *session,
           {{"version", "version", &host::Api::GetColorDataVersion, nullptr, 0},
            {"version_300", "version (300)", nullptr, &host::Api::GetColorDataVersionRes, 0},
            {"version_600", "version (600)", nullptr, &host::Api::GetColorDataVersionRes, 1},
            {"checksum", "checksum", &host::Api::GetColorDataChecksum, nullptr, 0},
            {"checksum_300", "checksum (300)", nullptr, &host::Api::GetColorDataChecksumRes, 0},
            {"checksum_600", "checksum (600)", nullptr, &host::Api::GetColorDataChecksumRes, 1}});
  return Finish(out, *session, "a query");
}

}  // namespace

void AddQueryCommands(CLI::App& app, Context& context) {
  context.Bind(app.add_subcommand("status", "Decoded status: code, class, detail bit, printer state"), RunStatus);
  context.Bind(app.add_subcommand("counters", "Print quantity and the counters"), RunCounters);
  auto* report = app.add_subcommand("report", "Every numeric and text query, grouped");
  // Shared because the option writes to this number during parsing, after this function has
  // returned. The bound command holds a copy of the pointer, which keeps the number alive until
  // then.
  auto rfid_block = std::make_shared<int64_t>(0);
  report->add_option("--rfid-block", *rfid_block, "Block number for the RFID reserve data (default 0)")
      ->type_name("N")
      ->transform(DecimalNumber(kMaxDecimalField));
  // The number is read when the command runs; reading it here would give the initial 0 whatever
  // the command line says.
  context.Bind(report, [rfid_block](Context& c) { return RunReport(c, *rfid_block); });
}

}  // namespace zirori::tool
