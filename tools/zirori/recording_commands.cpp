// --record FILE, --replay FILE and replay-check FILE: recording one
// command's exchanges with the printer through the record transport, running
// a command against a recording through the replay transport, and telling
// whether a recording is well formed and what it holds.
#include <filesystem>

#include "commands.h"
#include "module_loader.h"
#include "recording.h"
#include "recording_platform.h"

namespace zirori::tool {

namespace {

namespace platform = recording::platform;

std::string Absolute(const std::string& path) { return std::filesystem::absolute(path).string(); }

// The module file of the transport that the session would bind.
bool RealTransportFile(const SessionOptions& options, std::string* file, std::string* error) {
  switch (options.transport) {
    case TransportChoice::kSim:
      *file = host::TransportPath("sim");
      return true;
    case TransportChoice::kDevice:
      *file = host::TransportPath("device");
      return true;
    case TransportChoice::kFile:
      *file = Absolute(options.transport_file);
      return true;
    case TransportChoice::kSystem:
      // The system's loader is asked which file it would take, and lets it go
      // again, so that the record module is the one bound by name.
      if (platform::LocateSystemModule(host::kTransportFileName, file, error)) return true;
      *error = "--record: cannot find the system's transport module " + std::string(host::kTransportFileName) + ": " +
               *error + " (use --device, --sim or --transport FILE)";
      return false;
  }
  return false;
}

bool WrapInRecord(const std::string& recording_file, SessionOptions* options, std::string* error) {
  std::string real;
  if (!RealTransportFile(*options, &real, error)) return false;
  // Opened here first, so that a recording that cannot be written stops the
  // command before anything is sent; the record module then appends to it.
  const std::string file = Absolute(recording_file);
  platform::AppendFile probe;
  if (!probe.Open(file, error)) {
    *error = "--record: " + *error;
    return false;
  }
  platform::SetEnvironmentValue("ZIRORI_RECORD_TRANSPORT", real);
  platform::SetEnvironmentValue("ZIRORI_RECORD_FILE", file);
  options->transport_label = TransportName(*options) + " (recorded to " + file + ")";
  options->transport = TransportChoice::kFile;
  options->transport_file = std::filesystem::path(host::TransportPath("record")).lexically_normal().string();
  return true;
}

bool UseReplay(const std::string& recording_file, SessionOptions* options) {
  const std::string file = Absolute(recording_file);
  platform::SetEnvironmentValue("ZIRORI_REPLAY_FILE", file);
  // The recording is where the answers come from, not a printer's state.
  options->transport_label = "replay (from " + file + ")";
  options->location_is_state = false;
  options->transport = TransportChoice::kFile;
  options->transport_file = std::filesystem::path(host::TransportPath("replay")).lexically_normal().string();
  return true;
}

int RunReplayCheck(const Context& context, const std::string& file) {
  std::string error;
  std::vector<recording::Call> calls;
  const recording::ReadResult read = recording::ReadRecordingFile(file, &calls, &error);
  if (read == recording::ReadResult::kUnreadable) {
    PrintError(error);
    return kExitFailure;
  }
  Output out(context.options.json, 13);
  out.Add("recording", "recording", file, file);
  if (read == recording::ReadResult::kMalformed) {
    out.Add("well_formed", "well formed", false, "no");
    out.Add("error", "error", error, error);
    out.RecordFailure("well_formed", 0, error, true);
    out.Finish();
    PrintError(file + " is not a well-formed recording: " + error);
    return kExitFailure;
  }
  out.Add("well_formed", "well formed", true, "yes");
  out.Add("calls", "calls", calls.size(), std::to_string(calls.size()));
  const std::vector<recording::CommandCount> counts = recording::CountCommands(calls);
  std::size_t widest = 0;
  for (const auto& count : counts) widest = std::max(widest, ShownText(count.name).size());
  Json commands = Json::array();
  std::string table = "\nCommands\n";
  for (const auto& count : counts) {
    commands.push_back({{"command", count.name}, {"kind", count.kind}, {"calls", count.calls},
                        {"failed", count.failed}, {"bytes_sent", count.bytes}});
    const std::string name = ShownText(count.name);
    table += "  " + name + std::string(widest - name.size() + 2, ' ') + count.kind + "  " +
             std::to_string(count.calls) + (count.calls == 1 ? " call" : " calls") +
             (count.failed > 0 ? ", " + std::to_string(count.failed) + " failed" : "") + "\n";
  }
  out.Add("commands", "", commands, "");  // the text shows them as a table
  if (!out.json()) WriteStdout(table);
  out.Finish();
  return kExitOk;
}

// Checked before the file is opened to see that it can be read: opening a
// FIFO waits for a writer, and the reader refuses anything but a regular file.
CLI::Validator RegularFileIfThere() {
  return CLI::Validator(
      [](std::string& path) -> std::string {
        std::error_code code;
        const std::filesystem::file_status status = std::filesystem::status(path, code);
        if (code || std::filesystem::is_regular_file(status) || std::filesystem::is_directory(status)) return "";
        return path + " is not a regular file";
      },
      "");
}

}  // namespace

void AddRecordingCommands(CLI::App& app, Context& context) {
  auto record = std::make_shared<std::string>();
  auto replay = std::make_shared<std::string>();
  auto* record_option =
      app.add_option("--record", *record,
                     "Record every exchange of the command with the printer to FILE (JSON Lines, appended), "
                     "through whichever transport it binds")
          ->type_name("FILE");
  auto* replay_option =
      app.add_option("--replay", *replay, "Answer the command's exchanges from the recording FILE instead of a printer")
          ->type_name("FILE")
          ->check(RegularFileIfThere())
          ->check(ReadableFile())
          ->excludes(record_option);
  for (const char* name : {"--sim", "--device", "--transport"}) {
    if (CLI::Option* other = app.get_option_no_throw(name); other != nullptr) replay_option->excludes(other);
  }
  context.before_open.push_back([record](SessionOptions* options, std::string* error) {
    return record->empty() || WrapInRecord(*record, options, error);
  });
  context.before_open.push_back([replay](SessionOptions* options, std::string*) {
    return replay->empty() || UseReplay(*replay, options);
  });

  auto* check = app.add_subcommand("replay-check", "Tell whether a recording is well formed and how many calls of "
                                                   "each command it holds");
  auto file = std::make_shared<std::string>();
  check->add_option("file", *file, "The recording")->type_name("FILE")->required()->check(RegularFileIfThere())->check(ReadableFile());
  context.Bind(check, [file](Context& c) { return RunReplayCheck(c, *file); });
}

}  // namespace zirori::tool
