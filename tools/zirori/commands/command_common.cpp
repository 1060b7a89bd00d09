// What several commands share: the opening lines, the closing error line,
// and reading the status with the reason of an invalid one.
#include "commands.h"

#include <functional>

#include "wire.h"

namespace zirori::tool {

void AddPlace(Output& out, const Session& session) {
  out.Add("port", "port", session.port_name(), session.port_name());
  const std::string state = session.StateFile();
  out.Add("transport", "transport", session.transport_name(), session.transport_name());
  if (!state.empty()) out.Add("state_file", "state file", state, state);
}

int Finish(const Output& out, const Session& session, const std::string& what) {
  out.Finish();
  session.ReportNotice();
  if (!out.failed()) return kExitOk;
  bool own = false;
  const std::string reason = out.FirstReason(&own);
  std::string message;
  if (own && out.failure_count() == 1) {
    message = reason + " (" + out.FailureNames(1) + ")";
  } else {
    message = out.failure_count() == 1
                  ? what + " failed (" + out.FailureNames(1) + ")"
                  : std::to_string(out.failure_count()) + " operations failed: " + out.FailureNames(3);
    if (!reason.empty()) message += own ? "; " + reason : "; the transport says: " + reason;
  }
  PrintError(message);
  return kExitFailure;
}

StatusReading CheckStatus(const host::Api& api, PortHandle port, const DecodedStatus& status,
                          const std::function<std::string()>& transport_error) {
  StatusReading reading;
  reading.status = status;
  if (reading.status.valid) return reading;
  reading.reason = transport_error();
  if (!reading.reason.empty()) return reading;
  // No reason from the transport: ask the printer's answer itself, which
  // tells an answer the library does not know from a failed exchange.
  const std::string block = wire::CommandHeader("PSTATUS", -1);
  char reply[kBufferSize];
  const int32_t length = api.GetCommandEX(port, block.data(), static_cast<uint32_t>(block.size()), reply, sizeof reply);
  if (length < 0) {
    // Its failure is this extra query's, not the status query's: a replay of
    // a recording whose status answer was changed diverges here.
    const std::string why = transport_error();
    if (why.empty()) return reading;
    reading.own_reason = true;
    reading.reason = "the status query gave no valid code and no reason; the tool's own raw status query (PSTATUS), "
                     "sent to quote the printer's answer, failed too: " + why;
    return reading;
  }
  reading.unknown_answer = true;
  reading.own_reason = true;
  reading.reason = "the printer answered a state the library does not know: \"" +
                   ShownText(std::string(reply, static_cast<std::size_t>(length))) + "\"";
  return reading;
}

StatusReading ReadStatus(const Session& session) {
  const DecodedStatus status = DecodeStatus(session.api().GetStatus(session.port()));
  // The notice belongs to the status exchange, before any other.
  session.ReportNotice();
  return CheckStatus(session.api(), session.port(), status, [&session] { return session.TransportError(); });
}

Json StatusJson(const DecodedStatus& status) {
  Json json{{"code", status.code}, {"hex", Hex32(status.code)}, {"class", status.class_name}};
  json["detail_bit"] = status.valid ? Json(status.detail_bit) : Json(nullptr);
  json["form"] = status.valid ? Json(status.fu_form ? "FU" : "plain") : Json(nullptr);
  json["number"] = status.valid ? Json(status.state) : Json(nullptr);
  json["state"] = status.valid ? Json(StateText(status)) : Json(nullptr);
  return json;
}

}  // namespace zirori::tool
