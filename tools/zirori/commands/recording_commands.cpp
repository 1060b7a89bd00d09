// --record FILE, --replay FILE and replay-check FILE: recording one
// command's exchanges with the printer through the record transport, running
// a command against a recording through the replay transport, and telling
// whether a recording is well formed and what it holds.
#include <filesystem>

#include "commands.h"
#include "module_loader.h"
#include "platform/environment.h"
#include "record_transport.h"
#include "replay_transport.h"

namespace zirori::tool {

namespace {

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
      if (host::LocateSystemModule(host::kTransportFileName, file, error)) return true;
      *error = "--record: cannot find the system's transport module " + std::string(host::kTransportFileName) + ": " +
               *error + " (use --device, --sim or --transport FILE)";
      return false;
  }
  return false;
}

// The module file of the transport `name`, and its entry `entry`: null and
// `error` when either is missing.
void* ModuleEntry(const std::string& name, const char* entry, std::string* error) {
  const std::string file = host::TransportPath(name);
  host::ModuleHandle module = host::LoadModule(file);
  if (module == nullptr) {
    *error = "cannot load the " + name + " transport " + file + ": " + host::LastLoadError();
    return nullptr;
  }
  void* found = host::FindSymbol(module, entry);
  if (found == nullptr) *error = "the " + name + " transport " + file + " lacks " + entry;
  return found;
}

bool WrapInRecord(const std::string& recording_file, SessionOptions* options, std::string* error) {
  std::string real;
  if (!RealTransportFile(*options, &real, error)) return false;
  // Opened here first, by the record module's own rules, so that a recording
  // that cannot be written stops the command before anything is sent; the
  // module then appends to it.
  const std::string file = Absolute(recording_file);
  const auto probe = reinterpret_cast<RecordProbeFn>(ModuleEntry("record", ZIRORI_RECORD_PROBE, error));
  if (probe == nullptr) {
    *error = "--record: " + *error;
    return false;
  }
  const std::string problem = probe(file.c_str());
  if (!problem.empty()) {
    *error = "--record: " + problem;
    return false;
  }
  platform::SetEnvironmentValue(ZIRORI_RECORD_TRANSPORT_VARIABLE, real);
  platform::SetEnvironmentValue(ZIRORI_RECORD_FILE_VARIABLE, file);
  options->transport_label = TransportName(*options) + " (recorded to " + file + ")";
  options->transport = TransportChoice::kFile;
  options->transport_file = std::filesystem::path(host::TransportPath("record")).lexically_normal().string();
  return true;
}

bool UseReplay(const std::string& recording_file, SessionOptions* options) {
  const std::string file = Absolute(recording_file);
  platform::SetEnvironmentValue(ZIRORI_REPLAY_FILE_VARIABLE, file);
  // The recording is where the answers come from, not a printer's state.
  options->transport_label = "replay (from " + file + ")";
  options->location_is_state = false;
  options->transport = TransportChoice::kFile;
  options->transport_file = std::filesystem::path(host::TransportPath("replay")).lexically_normal().string();
  return true;
}

int RunReplayCheck(const Context& context, const std::string& file) {
  std::string error;
  const auto check = reinterpret_cast<ReplayCheckFn>(ModuleEntry("replay", ZIRORI_REPLAY_CHECK, &error));
  if (check == nullptr) {
    PrintError(error);
    return kExitFailure;
  }
  int32_t state = 2;
  const char* answer = check(file.c_str(), &state);
  const std::string text = answer != nullptr ? answer : "";
  if (state == 2) {
    PrintError(text);
    return kExitFailure;
  }
  Output out(context.options.json, 13);
  out.Add("recording", "recording", file, file);
  if (state != 0) {
    out.Add("well_formed", "well formed", false, "no");
    out.Add("error", "error", text, text);
    out.RecordFailure("well_formed", 0, text, true);
    out.Finish();
    PrintError(file + " is not a well-formed recording: " + text);
    return kExitFailure;
  }
  const Json held = Json::parse(text);
  const Json& commands = held["commands"];
  out.Add("well_formed", "well formed", true, "yes");
  out.Add("calls", "calls", held["calls"], std::to_string(held["calls"].get<std::size_t>()));
  std::size_t widest = 0;
  for (const Json& count : commands) widest = std::max(widest, ShownText(count["command"].get<std::string>()).size());
  std::string table = "\nCommands\n";
  for (const Json& count : commands) {
    const std::string name = ShownText(count["command"].get<std::string>());
    const auto calls = count["calls"].get<std::size_t>();
    const auto failed = count["failed"].get<std::size_t>();
    table += "  " + name + std::string(widest - name.size() + 2, ' ') + count["kind"].get<std::string>() + "  " +
             std::to_string(calls) + (calls == 1 ? " call" : " calls") +
             (failed > 0 ? ", " + std::to_string(failed) + " failed" : "") + "\n";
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
