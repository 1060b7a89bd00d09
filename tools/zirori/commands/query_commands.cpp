// status, counters and report: the printer's queries, each value printed
// as it arrives.
#include <cstring>
#include <map>

#include "commands.h"
#include "report_table.h"

namespace zirori::tool {

namespace {

// Walks the fields of StatusJson() and looks up a readable line for each by its key, so both forms
// come from the same reading. A new field there appears in the JSON at once, but on the terminal
// only when it is also given an entry in `shown`.
void AddStatus(Output& out, const Session& session) {
  const StatusReading reading = ReadStatus(session);
  const DecodedStatus& status = reading.status;
  // The readable lines; the other fields appear in the JSON document only.
  std::map<std::string, std::pair<std::string, std::string>> shown = {
      {"code", {"code", Hex32(status.code) + " (" + std::to_string(status.code) + ")"}},
      {"class", {"class", status.valid            ? status.class_name
                          : reading.unknown_answer ? "invalid: the printer answered a state the library does not know"
                                                   : "invalid: the exchange failed, or the printer's state is unknown"}}};
  // For an invalid status these fields are null in the JSON, and the terminal shows just the code
  // and the class.
  if (status.valid) {
    shown["detail_bit"] = {"detail bit", std::to_string(status.detail_bit)};
    shown["state"] = {"printer state", StateText(status) + (status.fu_form ? " (FU form)" : "")};
  }
  out.Group("status", "Status");
  const Json fields = StatusJson(status);
  for (const auto& [key, value] : fields.items()) {
    const auto line = shown.find(key);
    if (line == shown.end()) {
      // An empty label and text keep the field off the terminal; "hex", "form" and "number" take
      // this path.
      out.Add(key, "", value, "");
    } else {
      out.Add(key, line->second.first, value, line->second.second);
    }
  }
  // The reason comes from CheckStatus(), which also says whether it is the tool's own wording or
  // the transport's. Finish() words its error line accordingly.
  if (!status.valid) out.RecordFailure("code", status.code, reading.reason, reading.own_reason);
}

// The queries of `group`, each line shown as its answer arrives.
void AddQueries(Output& out, const Session& session, const char* group, int32_t rfid_block) {
  // A failed query does not end the loop: it is recorded, the remaining ones are still asked, and
  // the exit status tells of the failure at the end.
  for (const report::Query& query : report::kQueries) {
    if (!report::InGroup(query, group)) continue;
    const report::Answer answer = report::Ask(session.api(), session.port(), query, rfid_block);
    // The notice belongs to the exchange just made, so it is reported before the next query starts
    // another.
    session.ReportNotice();
    if (!answer.value) {
      // The transport tells only why its last exchange failed, so the reason must be fetched
      // before the next query.
      out.Fail(query.key, query.label, answer.result, session.TransportError());
    } else if (answer.value->is_string()) {
      // The JSON keeps the text as received, while the terminal gets the form made by ShownText().
      const std::string text = answer.value->get<std::string>();
      out.Add(query.key, query.label, text, ShownText(text));
    } else {
      // Numbers are shown in decimal, and queries of the form kHexNumber add the hexadecimal value
      // in parentheses.
      out.Add(query.key, query.label, answer.result,
              std::to_string(answer.result) +
                  (query.form == report::Form::kHexNumber ? " (" + Hex32(answer.result) + ")" : ""));
    }
  }
}

// A null `only` selects every group; otherwise the keys are compared by content, and a key that
// matches no group prints nothing.
void AddGroups(Output& out, const Session& session, const char* only, int32_t rfid_block) {
  for (const report::Group& group : report::kGroups) {
    if (only != nullptr && std::strcmp(group.key, only) != 0) continue;
    out.Group(group.key, group.title);
    AddQueries(out, session, group.key, rfid_block);
  }
}

// Label widths: the longest label each command prints.
constexpr std::size_t kStatusWidth = 13;  // "printer state"
// The report prints the status lines as well as the queries, so the status width goes into the
// calculation.
constexpr std::size_t kReportWidth = report::LongestLabel(kStatusWidth);  // "initial media count"

// The output is created after the session is open, so a failed opening returns before any line is
// added. The other commands here keep the same order.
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
  AddGroups(out, *session, "counters", 0);
  return Finish(out, *session, "a counter query");
}

// The block number is narrowed to 32 bits below, which relies on the limit that the option's
// DecimalNumber() check sets in AddQueryCommands().
int RunReport(Context& context, int64_t rfid_block) {
  Session* session = context.OpenSession();
  if (session == nullptr) return kExitFailure;
  Output out(context.options.json, kReportWidth);
  AddPlace(out, *session);
  AddStatus(out, *session);
  AddGroups(out, *session, nullptr, static_cast<int32_t>(rfid_block));
  return Finish(out, *session, "a query");
}

}  // namespace

void AddQueryCommands(CLI::App& app, Context& context) {
  context.Bind(app.add_subcommand("status", "Decoded status: code, class, detail bit, printer state"), RunStatus);
  context.Bind(app.add_subcommand("counters", "Print quantity and the counters"), RunCounters);
  auto* report = app.add_subcommand("report", "Every numeric and text query, grouped");
  // Shared with the action below, because parsing fills it in after this function has returned.
  auto rfid_block = std::make_shared<int64_t>(0);
  report->add_option("--rfid-block", *rfid_block, "Block number for the RFID reserve data (default 0)")
      ->type_name("N")
      ->transform(DecimalNumber(kMaxDecimalField));
  context.Bind(report, [rfid_block](Context& c) { return RunReport(c, *rfid_block); });
}

}  // namespace zirori::tool
