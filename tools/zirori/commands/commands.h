// The tool's commands. Each command file has one function that adds its
// subcommands (with their typed options) to the application and binds
// each to its action; main calls them in the order of its table.
#pragma once

#include <functional>
#include <string>

#include "cli.h"
#include "output.h"
#include "status_code.h"
#include "zirori/protocol.h"

namespace zirori::tool {

using RegisterCommands = void (*)(CLI::App& app, Context& context);

void AddQueryCommands(CLI::App& app, Context& context);   // status, report, counters
void AddWatchCommand(CLI::App& app, Context& context);    // watch
void AddWriteCommands(CLI::App& app, Context& context);   // clear-counter, set-counter-p, cutter, ...
void AddUploadCommands(CLI::App& app, Context& context);  // upload-firmware, upload-color-table, ...
void AddRawCommand(CLI::App& app, Context& context);      // raw
void AddSimCommands(CLI::App& app, Context& context);     // sim show, sim reset, sim set
void AddRecordingCommands(CLI::App& app, Context& context);  // --record, --replay, replay-check
void AddMetricsCommands(CLI::App& app, Context& context); // metrics, serve
void AddPortsCommand(CLI::App& app, Context& context);    // ports

// The opening lines of every command: where the printer is. Their longest
// label, "state file", is the label width of commands with no longer one.
void AddPlace(Output& out, const Session& session);
constexpr std::size_t kPlaceWidth = 10;
// Ends the output; after a failure also one line on stderr. Returns the exit status.
int Finish(const Output& out, const Session& session, const std::string& what);

// A status query, and when it gives no valid code, why: the transport's
// reason, or the printer's own answer that the library does not know.
struct StatusReading {
  DecodedStatus status;
  std::string reason;
  bool unknown_answer = false;  // the exchange worked; `reason` quotes the answer
  bool own_reason = false;      // `reason` is the tool's, not the transport's
};
// `status` is the answer of the status query of `port`; `transport_error`
// says why the last exchange failed, when the transport can tell.
StatusReading CheckStatus(const host::Api& api, PortHandle port, const DecodedStatus& status,
                          const std::function<std::string()>& transport_error);
// The status query of the session's first port, checked.
StatusReading ReadStatus(const Session& session);
Json StatusJson(const DecodedStatus& status);

}  // namespace zirori::tool
