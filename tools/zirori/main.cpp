// zirori: looks at a printer and maintains it through the ZiRori library,
// for people who must do so without writing code, and for scripts.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "commands.h"
#include "metrics_command.h"
#include "metrics_ports.h"
#include "session.h"

using namespace zirori::tool;

namespace {

// Both limits are inclusive and count characters: a port name of 19 passes and one of 20 is
// refused.
constexpr std::size_t kMaxPortName = 19;
constexpr std::size_t kMaxCommandName = 23;

// Accepts 0x20 to 0x7E, so a command name with spaces inside passes. Reading as unsigned char
// keeps bytes from 0x80 up from turning negative. Empty text returns true, which is why
// `AsciiName` tests for it separately.
bool Printable(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// Decimal digits only (no sign, no hexadecimal), up to `maximum`.
CLI::Validator Decimal(int64_t maximum) {
  // Only checks; the text stays as typed and main converts it after parsing.
  return CLI::Validator(
      [maximum](std::string& text) -> std::string {
        // The limit of 12 characters keeps `std::stoll` below from overflowing, and the digit test
        // runs before it, so it never throws here. "007" passes as 7, while "+7", "0x10" and an
        // empty text are refused.
        bool digits = !text.empty() && text.size() <= 12;
        for (char c : text) digits = digits && c >= '0' && c <= '9';
        if (!digits || std::stoll(text) > maximum) {
          return "\"" + text + "\" is not a decimal number from 0 to " + std::to_string(maximum);
        }
        return "";
      },
      "0.." + std::to_string(maximum));
}

// The validator keeps `what` as a bare pointer, so callers must pass text that lives as long as
// the parser, such as a literal.
CLI::Validator AsciiName(std::size_t longest, const char* what) {
  return CLI::Validator(
      [longest, what](std::string& text) -> std::string {
        if (text.empty() || text.size() > longest || !Printable(text)) {
          return std::string(what) + " \"" + text + "\" must be 1 to " + std::to_string(longest) +
                 " printable ASCII characters";
        }
        return "";
      },
      "NAME");
}

// Guarantees that main can cut the text into pairs and convert each without an exception. "4a4B"
// passes and "4a4" does not; an empty text passes too and means no payload.
CLI::Validator HexBytes() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
          return "\"" + text + "\" is not an even number of hexadecimal digits";
        }
        return "";
      },
      "HEX");
}

// Reads an upload's file whole, checking it before anything is sent.
bool ReadUpload(const std::string& path, int64_t largest, std::vector<char>* data, std::string* error) {
  // The overloads that take an error code are used throughout, so a file system error becomes a
  // message instead of an exception.
  std::error_code code;
  const auto status = std::filesystem::status(path, code);
  if (code || !std::filesystem::exists(status)) {
    *error = path + ": no such file";
    return false;
  }
  // Directories, pipes and devices stop here, since the size asked for next is meaningful only for
  // a regular file.
  if (!std::filesystem::is_regular_file(status)) {
    *error = path + ": not a regular file";
    return false;
  }
  const auto size = std::filesystem::file_size(path, code);
  if (code) {
    *error = path + ": cannot read its size";
    return false;
  }
  // Compared before the buffer is allocated, so an oversized file costs no memory. The limit
  // itself is allowed.
  if (size > static_cast<uintmax_t>(largest)) {
    *error = path + " holds " + std::to_string(size) + " bytes; the largest upload of its kind is " +
             std::to_string(largest) + " bytes";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  // The buffer gets the size measured above and the read must fill it: a file that has shrunk
  // since then, or could not be opened, ends in the error. An empty file succeeds with empty data.
  data->resize(static_cast<std::size_t>(size));
  if (!file || !file.read(data->data(), static_cast<std::streamsize>(size))) {
    *error = path + ": cannot read it";
    return false;
  }
  return true;
}

// Parser messages can span several lines; joining them keeps each usage error on a single line.
// The caller returns the result as the exit status.
int UsageError(const std::string& message) {
  std::string line = message;
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  PrintError(line + " (see zirori --help)");
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Looks at a printer and maintains it through the ZiRori library (Printer Status API).\n"
      "Exit status: 0 success, 1 the printer or transport reported a failure, 2 usage error.",
      "zirori"};
  app.set_version_flag("--version", "zirori " ZIRORI_VERSION);
  // Exactly one subcommand is required, which is what makes `get_subcommands().front()` valid
  // after parsing.
  app.require_subcommand(1, 1);
  // Lets general options follow the subcommand, as in `status --json`. Subcommands inherit the
  // setting when they are created, so it must come before the first `add_subcommand`.
  app.fallthrough();

  SessionOptions session_options;
  Request request;
  bool use_sim = false;
  app.add_option("-p,--port", session_options.port, "Port the printer is attached to (default USB001)")
      ->check(AsciiName(kMaxPortName, "the port name"));
  auto* sim = app.add_flag("--sim", use_sim, "Use the bundled simulated printer");
  app.add_option("--transport", session_options.transport_file,
                 "Use this transport module file (TUMONIO.DLL / libtumonio.so)")
      ->check(CLI::ExistingFile)
      ->excludes(sim);
  app.add_flag("--json", request.json, "Print one JSON document (watch: one per line)");

  app.add_subcommand("status", "Decoded status: code, class, detail bit, printer state");
  auto* report = app.add_subcommand("report", "Every numeric and text query, grouped");
  // Numbers are taken as text so that `Decimal` sees exactly what was typed; the default "0" goes
  // through the same conversion when the option is absent.
  std::string rfid_block = "0";
  report->add_option("--rfid-block", rfid_block, "Block number for the RFID reserve data (default 0)")
      ->check(Decimal(kMaxDecimal));
  app.add_subcommand("counters", "Print quantity and the counters");
  auto* watch = app.add_subcommand("watch", "Poll the status and print each change until interrupted");
  watch->add_option("-i,--interval", request.interval, "Seconds between polls (default 1)")
      ->check(CLI::Range(0.01, 3600.0));
  std::string polls = "0";
  watch->add_option("-n,--count", polls, "Stop after this many polls (default 0: until interrupted)")
      ->check(Decimal(kMaxDecimal));

  auto* clear = app.add_subcommand("clear-counter", "Clear counter A, B or M");
  // IsMember used as a transform replaces the input with the matching entry, so "b" arrives as
  // "B".
  clear->add_option("counter", request.counter, "A, B or M")
      ->required()
      ->transform(CLI::IsMember({"A", "B", "M"}, CLI::ignore_case));
  // The three commands can share this one variable because only one subcommand runs per call.
  std::string value = "0";
  for (const auto& [name, help, what] :
       {std::tuple{"set-counter-p", "Set counter P", "value"}, std::tuple{"cutter", "Set the cutter mode", "mode"},
        std::tuple{"retention", "Set the retention mode", "mode"}}) {
    app.add_subcommand(name, help)
        ->add_option(what, value, std::string("New ") + what + ", 0 to 99999999")
        ->required()
        ->check(Decimal(kMaxDecimal));
  }
  app.add_subcommand("color-clear", "Clear the colour table");
  app.add_subcommand("firmware-mode", "Switch the printer into firmware-update mode");

  struct UploadCommand {
    const char* name;
    const char* help;
    int64_t largest;
  };
  const UploadCommand uploads[] = {
      {"upload-firmware", "Upload a firmware image", kMaxDecimal},
      {"upload-color-table", "Upload a colour table", kMaxDecimal},
      {"upload-color-version", "Upload a colour-table version block", kMaxVersionBlock},
  };
  for (const UploadCommand& upload : uploads) {
    // The limit appears here only as help text; `ReadUpload` enforces it after parsing.
    app.add_subcommand(upload.name, upload.help)
        ->add_option("file", request.file, "File to upload, at most " + std::to_string(upload.largest) + " bytes")
        ->required();
  }

  auto* raw = app.add_subcommand("raw", "Send a command of one's own and show the reply");
  raw->add_option("name", request.raw_name, "Command name, up to 23 characters (e.g. \"PINFO  FVER\")")
      ->required()
      ->check(AsciiName(kMaxCommandName, "the command name"));
  raw->add_flag("--write", request.raw_write, "Send as a write (no reply) instead of a query");
  raw->add_flag("--zeros", request.raw_zeros, "Without payload, send the length field 00000000 instead of spaces");
  std::string payload_text;
  std::string payload_hex;
  auto* text_option = raw->add_option("--payload", payload_text, "Payload text; the length field announces it");
  raw->add_option("--payload-hex", payload_hex, "Payload as hexadecimal digits")->check(HexBytes())->excludes(text_option);

  // Several ports each; without --port, those of the port map file.
  std::vector<std::string> scrape_ports;
  // This `-p` belongs to the subcommand and may be repeated. Given before the word `metrics` or
  // `serve`, `-p` instead sets the session's single port, which is later handed to `ResolvePorts`
  // alongside this list.
  auto* metrics = app.add_subcommand("metrics", "One scrape of the ports, in the Prometheus text format");
  metrics->add_option("-p,--port", scrape_ports, "A port to scrape (repeat for more; at most 10)")
      ->check(AsciiName(kMaxPortName, "the port name"));
  auto* serve = app.add_subcommand("serve", "HTTP service: /metrics, /status.json and a status page");
  metrics::ServeOptions serve_options;
  serve->add_option("-p,--port", scrape_ports, "A port to serve (repeat for more; at most 10)")
      ->check(AsciiName(kMaxPortName, "the port name"));
  serve->add_option("--listen", serve_options.listen, "ADDRESS:PORT to listen on (default 127.0.0.1:9520)");
  serve->add_option("--interval", serve_options.interval_seconds, "Seconds a scrape is reused (default 5)")
      ->check(CLI::Range(0.1, 3600.0));

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version requests also arrive as exceptions. They go to the library's own exit,
    // which prints the text and returns 0; everything else becomes a usage error with status 2.
    const std::string kind = e.get_name();
    if (kind == "CallForHelp" || kind == "CallForAllHelp" || kind == "CallForVersion") return app.exit(e);
    return UsageError(e.what());
  }

  CLI::App* chosen = app.get_subcommands().front();
  const std::string command = chosen->get_name();
  // These conversions cannot throw: each text is either the default "0" or has passed `Decimal`.
  request.rfid_block = std::stoll(rfid_block);
  request.polls = std::stoll(polls);
  request.value = std::stoll(value);
  // The counter is empty for every command but `clear-counter`, hence the size test before the
  // first character is touched.
  if (request.counter.size() == 1) request.counter[0] = static_cast<char>(std::toupper(request.counter[0]));
  // Takes two digits at a time, so "4a4B" becomes the bytes 0x4A and 0x4B. The two payload options
  // exclude each other, so nothing typed is lost by choosing the hexadecimal one first.
  if (!payload_hex.empty()) {
    for (std::size_t i = 0; i < payload_hex.size(); i += 2) {
      request.raw_payload.push_back(static_cast<char>(std::stoi(payload_hex.substr(i, 2), nullptr, 16)));
    }
  } else {
    request.raw_payload.assign(payload_text.begin(), payload_text.end());
  }
  // Tested once the payload is assembled, so that it covers the text and the hexadecimal form
  // alike.
  if (request.raw_zeros && !request.raw_payload.empty()) return UsageError("raw: --zeros applies only without a payload");
  // Stays null unless the command is an upload, and so also serves as the dispatch test at the
  // end.
  const UploadCommand* upload = nullptr;
  for (const UploadCommand& candidate : uploads) {
    if (command == candidate.name) upload = &candidate;
  }
  if (upload != nullptr) {
    std::string error;
    // The file is read before the session is opened, so a wrong path is a usage error and the
    // printer is not touched.
    if (!ReadUpload(request.file, upload->largest, &request.data, &error)) return UsageError(command + ": " + error);
  }

  const bool scrapes = command == "metrics" || command == "serve";
  std::vector<std::string> scrape_names;
  if (scrapes) {
    std::string error;
    // The port list is settled before the session opens, because its first name decides which port
    // the session gets.
    if (!metrics::ResolvePorts(scrape_ports, session_options.port, &scrape_names, &error)) return UsageError(command + ": " + error);
    std::string host;
    int listen_port = 0;
    // The parts are discarded; this only turns a malformed address into a usage error before the
    // session opens. `RunServe` parses the text again for its own use.
    if (command == "serve" && !metrics::ParseListen(serve_options.listen, &host, &listen_port, &error)) return UsageError(error);
    session_options.port = scrape_names.front();
  }

  // The parser lets `--sim` and `--transport` exclude each other, so at most one of these two
  // lines takes effect; with neither, the default choice stands.
  if (use_sim) session_options.transport = TransportChoice::kSim;
  if (!session_options.transport_file.empty()) session_options.transport = TransportChoice::kFile;
  Session session;
  std::string error;
  if (!session.Open(session_options, &error)) {
    PrintError(error);
    return kExitFailure;
  }

  if (scrapes) {
    metrics::ScrapeTargets targets;
    targets.api = &session.api();
    targets.ports.push_back({scrape_names.front(), session.port()});
    // Starts at 1 because `session.Open` has already registered the first name, whose handle was
    // added above.
    for (std::size_t i = 1; i < scrape_names.size(); ++i) {
      // Copies character by character into the library's port character type, a one-to-one
      // conversion for ASCII names.
      const std::basic_string<ZiRoriPortChar> name(scrape_names[i].begin(), scrape_names[i].end());
      const PortHandle handle = session.api().PortInitialize(name.c_str());
      // Handles start at 1. A single refused name ends the command, so no scrape runs with part of
      // the list.
      if (handle < 1) {
        PrintError("the library refused the port name \"" + scrape_names[i] + "\"");
        return kExitFailure;
      }
      targets.ports.push_back({scrape_names[i], handle});
    }
    // This callback and the next hold the session by reference, which is valid because the scrape
    // commands return before main's session is destroyed.
    targets.transport_error = [&session] { return session.TransportError(); };
    targets.report_header = [&session](const std::string& port) {
      metrics::ScrapeTargets::Json header{{"port", port}, {"transport", session.transport_name()}};
      const std::string state = session.StateFile();
      if (!state.empty()) header["state_file"] = state;
      return header;
    };
    return command == "metrics" ? metrics::RunMetrics(targets) : metrics::RunServe(targets, serve_options);
  }
  if (command == "status") return RunStatus(session, request);
  if (command == "report") return RunReport(session, request);
  if (command == "counters") return RunCounters(session, request);
  if (command == "watch") return RunWatch(session, request);
  if (command == "raw") return RunRaw(session, request);
  if (upload != nullptr) return RunUpload(session, command, request);
  // Whatever is left is a write without a file: the counter clear, counter P, the two modes, the
  // colour-table clear and firmware-update mode.
  return RunWrite(session, command, request);
}
