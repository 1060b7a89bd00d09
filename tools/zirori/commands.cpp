/*
 * Carries out the printer commands over an opened Session and reports what the library answered.
 * Apart from RunWatch, each Run function fills an Output, starting with Header, and returns
 * through Finish, which prints it and chooses the exit status. A failed query does not stop the
 * ones after it; failures are collected and summed up at the end. What counts as failure depends
 * on the call: -1 for the number and text queries, 0 for the writes, some of which also use -1.
 * The transport's reason belongs to the last exchange, so it is read before the next library call.
 * RunWatch prints its own lines until its polls are used up or Ctrl-C is pressed.
 */
#include "commands.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <thread>

#include "output.h"
#include "status_code.h"

namespace zirori::tool {

namespace {

constexpr std::size_t kTextBuffer = 4096;  // always holds a text reply and its terminator

using NumericFn = decltype(&::GetPQTY);
using TextFn = decltype(&::GetFirmwVersion);
using SelectorTextFn = decltype(&::GetColorDataVersionRes);

// Text as it can be shown: bytes outside printable ASCII as \xNN.
std::string Printable(const std::string& text) {
  std::string shown;
  // Going through unsigned char keeps a byte above 0x7F at two hex digits instead of a
  // sign-extended negative number. A backslash in the data becomes \x5C, so an escape in the
  // result cannot be mistaken for text.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      shown += escape;
    }
  }
  return shown;
}

// Two lower-case digits for each byte, with no separators: ESC followed by A gives 1b41.
std::string HexBytes(const char* bytes, std::size_t size) {
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(bytes[i]));
    hex += pair;
  }
  return hex;
}

// The opening lines of every command: where the printer is.
void Header(Output& out, const Session& session) {
  out.Add("port", "port", session.port_name(), session.port_name());
  const std::string state = session.StateFile();
  out.Add("transport", "transport", session.transport_name(), session.transport_name());
  // Without a state file the entry is left out of the document as well, not set to null.
  if (!state.empty()) out.Add("state_file", "state file", state, state);
}

// Prints the output; after a failure also one line on stderr.
int Finish(const Output& out, const Request& request, const std::string& what) {
  // The output is printed in either case, so the values that did arrive are not lost when another
  // query failed. One failure is named in full, as in "a counter query failed (counters.life =
  // -1)"; several are counted and the first three named.
  out.Print(request.json);
  if (!out.failed()) return kExitOk;
  std::string message = out.failure_count() == 1
                            ? what + " failed (" + out.FailureNames(1) + ")"
                            : std::to_string(out.failure_count()) + " operations failed: " + out.FailureNames(3);
  const std::string reason = out.FirstReason();
  if (!reason.empty()) message += "; the transport says: " + reason;
  PrintError(message);
  return kExitFailure;
}

// An invalid status keeps all its keys and sets the decoded ones to null, so a reader of the
// document finds the same shape each time.
Json StatusJson(const DecodedStatus& status) {
  Json json{{"code", status.code}, {"hex", Hex32(status.code)}, {"class", status.class_name}};
  json["detail_bit"] = status.valid ? Json(status.detail_bit) : Json(nullptr);
  json["form"] = status.valid ? Json(status.fu_form ? "FU" : "plain") : Json(nullptr);
  json["number"] = status.valid ? Json(status.state) : Json(nullptr);
  json["state"] = status.valid ? Json(StateText(status)) : Json(nullptr);
  return json;
}

void AddStatus(Output& out, const Session& session) {
  const DecodedStatus status = DecodeStatus(session.api().GetStatus(session.port()));
  // Read straight after GetStatus, while the last exchange is still the one that failed.
  const std::string reason = status.valid ? "" : session.TransportError();
  // The readable lines; the other fields appear in the JSON document only.
  std::map<std::string, std::pair<std::string, std::string>> shown = {
      {"code", {"code", Hex32(status.code) + " (" + std::to_string(status.code) + ")"}},
      {"class", {"class", status.valid ? status.class_name
                                       : "invalid: the exchange failed, or the printer's state is unknown"}}};
  if (status.valid) {
    shown["detail_bit"] = {"detail bit", std::to_string(status.detail_bit)};
    shown["state"] = {"printer state", StateText(status) + (status.fu_form ? " (FU form)" : "")};
  }
  out.Group("status", "Status");
  const Json fields = StatusJson(status);
  // The JSON fields set the order for both forms. A key that is not in `shown`, such as hex or
  // number, is added with an empty label and so prints no line of text.
  for (const auto& [key, value] : fields.items()) {
    const auto line = shown.find(key);
    if (line == shown.end()) {
      out.Add(key, "", value, "");
    } else {
      out.Add(key, line->second.first, value, line->second.second);
    }
  }
  // The code was added above as a value, so the failure is only listed; Fail would add the key as
  // null.
  if (!status.valid) out.RecordFailure("code", status.code, reason);
}

// `query` points to a member of the Api, not to a library function. The tables can therefore exist
// before the library is bound, and the function is fetched from the session's Api at the call.
struct NumericItem {
  const char* key;
  const char* label;
  NumericFn host::Api::*query;
  bool hex = false;  // also shown in hexadecimal
};

void AddNumbers(Output& out, const Session& session, const std::vector<NumericItem>& items) {
  for (const NumericItem& item : items) {
    const int32_t value = (session.api().*item.query)(session.port());
    // Only -1 means failure here; 0 and other negative numbers are reported as values.
    if (value == -1) {
      out.Fail(item.key, item.label, value, session.TransportError());
    } else {
      out.Add(item.key, item.label, value, std::to_string(value) + (item.hex ? " (" + Hex32(value) + ")" : ""));
    }
  }
}

// One text query: a plain one, or one that takes a selector or a number.
struct TextItem {
  const char* key;
  const char* label;
  // When this is null, selector_query is called instead and must be set; `argument` is used only
  // then.
  TextFn host::Api::*query;
  SelectorTextFn host::Api::*selector_query;
  int32_t argument;
};

void AddTexts(Output& out, const Session& session, const std::vector<TextItem>& items) {
  for (const TextItem& item : items) {
    // Cleared for each item, so nothing of the previous reply can show up in this one.
    char buffer[kTextBuffer] = {};
    const int32_t result = item.query != nullptr
                               ? (session.api().*item.query)(session.port(), buffer)
                               : (session.api().*item.selector_query)(session.port(), buffer, item.argument);
    if (result == -1) {
      out.Fail(item.key, item.label, result, session.TransportError());
    } else {
      const std::string text(buffer);
      // The document gets the reply as it came, the readable line its escaped form.
      out.Add(item.key, item.label, text, Printable(text));
    }
  }
}

// Shared by the counters command and the report, so an entry added here appears in both.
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

// volatile sig_atomic_t is the type a signal handler may portably write. The handler does nothing
// else; RunWatch polls the flag.
volatile std::sig_atomic_t interrupted = 0;
extern "C" void OnInterrupt(int) { interrupted = 1; }

// UTC gives the form with T and a final Z, local time the one with a space and no zone. Seconds
// and milliseconds come from one reading of the clock, so they describe the same moment.
std::string TimeStamp(bool utc) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::tm* parts = utc ? std::gmtime(&seconds) : std::localtime(&seconds);
  // Stays "?" when the time cannot be broken down into its parts.
  char text[40] = "?";
  if (parts != nullptr) std::strftime(text, sizeof text, utc ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", parts);
  char full[64];
  std::snprintf(full, sizeof full, "%s.%03d%s", text, static_cast<int>(millis), utc ? "Z" : "");
  return full;
}

std::string StatusLine(const DecodedStatus& status) {
  if (!status.valid) return Hex32(status.code) + "  invalid";
  return Hex32(status.code) + "  " + status.class_name + "  detail bit " + std::to_string(status.detail_bit) +
         "  printer state " + StateText(status);
}

std::string Throughput(double bytes_per_second) {
  const char* units[] = {"B/s", "KiB/s", "MiB/s", "GiB/s"};
  int unit = 0;
  // The bound on `unit` keeps the index within the four names, so very high rates stay in GiB/s.
  // 1536 bytes per second is shown as 1.5 KiB/s.
  while (bytes_per_second >= 1024 && unit < 3) {
    bytes_per_second /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", bytes_per_second, units[unit]);
  return text;
}

}  // namespace

void PrintError(const std::string& message) { std::cerr << "zirori: error: " << message << std::endl; }

int RunStatus(const Session& session, const Request& request) {
  Output out;
  Header(out, session);
  AddStatus(out, session);
  return Finish(out, request, "the status query");
}

int RunCounters(const Session& session, const Request& request) {
  Output out;
  Header(out, session);
  AddCounters(out, session);
  return Finish(out, request, "a counter query");
}

// Each Group call holds until the next one, which is why the media group can alternate between
// texts and numbers. Every query runs whatever the earlier ones returned.
int RunReport(const Session& session, const Request& request) {
  Output out;
  Header(out, session);
  AddStatus(out, session);
  out.Group("identity", "Identity");
  AddTexts(out, session,
           {{"firmware_version", "firmware version", &host::Api::GetFirmwVersion, nullptr, 0},
            {"serial_number", "serial number", &host::Api::GetSerialNo, nullptr, 0},
            {"sensor_info", "sensor info", &host::Api::GetSensorInfo, nullptr, 0}});
  AddCounters(out, session);
  out.Group("printer", "Printer");
  AddNumbers(out, session,
             {{"resolution_h", "resolution H", &host::Api::GetResolutionH},
              {"resolution_v", "resolution V", &host::Api::GetResolutionV},
              {"free_buffer", "free buffer", &host::Api::GetFreeBuffer}});
  out.Group("media", "Media");
  AddTexts(out, session,
           {{"media", "media", &host::Api::GetMedia, nullptr, 0},
            {"lot_number", "lot number", &host::Api::GetMediaLotNo, nullptr, 0}});
  AddNumbers(out, session,
             {{"media_counter", "media counter", &host::Api::GetMediaCounter},
              {"media_counter_r", "media counter R", &host::Api::GetMediaCounter_R},
              {"media_id_set", "media ID set", &host::Api::GetMediaIdSetInfo},
              {"initial_media_count", "initial media count", &host::Api::GetInitialMediaCount},
              {"color_offset", "colour offset", &host::Api::GetMediaColorOffset, true}});
  AddTexts(out, session,
           {{"rfid_media_class", "RFID media class", &host::Api::GetRfidMediaClass, nullptr, 0},
            {"rfid_reserve_data", "RFID reserve data", nullptr, &host::Api::GetRfidReserveData,
             static_cast<int32_t>(request.rfid_block)}});
  // The last number is the selector handed to the library: 0 for the 300 entries, 1 for the 600
  // ones. The plain version and checksum are called without it.
  out.Group("color_table", "Colour table");
  AddTexts(out, session,
           {{"version", "version", &host::Api::GetColorDataVersion, nullptr, 0},
            {"version_300", "version (300)", nullptr, &host::Api::GetColorDataVersionRes, 0},
            {"version_600", "version (600)", nullptr, &host::Api::GetColorDataVersionRes, 1},
            {"checksum", "checksum", &host::Api::GetColorDataChecksum, nullptr, 0},
            {"checksum_300", "checksum (300)", nullptr, &host::Api::GetColorDataChecksumRes, 0},
            {"checksum_600", "checksum (600)", nullptr, &host::Api::GetColorDataChecksumRes, 1}});
  return Finish(out, request, "a query");
}

// Prints a line for the first status and then only when the code changes. `polls` counts queries,
// not lines, and 0 means no limit. The exit status follows the last query alone: a failure in
// between that has cleared up does not count.
int RunWatch(const Session& session, const Request& request) {
  // Reset before the handler is installed, so an interrupt from an earlier run does not end this
  // one at once.
  interrupted = 0;
  std::signal(SIGINT, OnInterrupt);
  const auto interval = std::chrono::duration<double>(request.interval);
  bool have_previous = false;
  int32_t previous = 0;
  bool last_valid = true;
  for (int64_t poll = 0; interrupted == 0 && (request.polls == 0 || poll < request.polls); ++poll) {
    if (poll > 0) {
      const auto until = std::chrono::steady_clock::now() + interval;
      // Sleeps in slices of at most 50 ms, so Ctrl-C is noticed soon even with a long interval.
      // The last slice is cut to the time that remains.
      while (interrupted == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::min<std::chrono::duration<double>>(
            std::chrono::milliseconds(50), until - std::chrono::steady_clock::now()));
      }
      // Leaves without sending the printer one more query.
      if (interrupted != 0) break;
    }
    const DecodedStatus status = DecodeStatus(session.api().GetStatus(session.port()));
    last_valid = status.valid;
    // last_valid is set before this, so a repeated invalid code still decides the exit status.
    // have_previous is needed because 0, the initial value of `previous`, could be a code the
    // printer returns.
    if (have_previous && status.code == previous) continue;
    have_previous = true;
    previous = status.code;
    if (request.json) {
      Json line{{"time", TimeStamp(true)}, {"status", StatusJson(status)}};
      if (!status.valid) line["reason"] = session.TransportError();
      // One document to a line, flushed at once so that a program reading the pipe sees each
      // change as it happens. Invalid UTF-8 in the reason is replaced, since dump would otherwise
      // throw.
      std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
    } else {
      std::string line = TimeStamp(false) + "  " + StatusLine(status);
      if (!status.valid && !session.TransportError().empty()) line += " (" + session.TransportError() + ")";
      std::cout << line << std::endl;
    }
  }
  // From here on Ctrl-C has its default effect again.
  std::signal(SIGINT, SIG_DFL);
  if (last_valid) return kExitOk;
  PrintError("the last status query failed");
  return kExitFailure;
}

// Picks the library call by the command's name. The last branch takes every name not listed before
// it and switches the printer to firmware update mode, so a new command needs a branch of its own
// above it.
int RunWrite(const Session& session, const std::string& command, const Request& request) {
  const host::Api& api = session.api();
  const PortHandle port = session.port();
  Output out;
  Header(out, session);
  out.Add("command", "command", command, command);
  int32_t result = 0;
  bool first_piece_value = false;  // whether -1 reports a failed first piece
  if (command == "clear-counter") {
    out.Add("counter", "counter", request.counter, request.counter);
    // Any value other than A or B selects the call for M.
    const auto clear = request.counter == "A"   ? api.SetClearCounterA
                       : request.counter == "B" ? api.SetClearCounterB
                                                : api.SetClearCounterM;
    result = clear(port);
  } else if (command == "set-counter-p") {
    out.Add("value", "value", request.value, std::to_string(request.value));
    result = api.SetCounterP(port, static_cast<int32_t>(request.value));
  } else if (command == "cutter" || command == "retention") {
    out.Add("mode", "mode", request.value, std::to_string(request.value));
    const auto set = command == "cutter" ? api.SetCutterMode : api.SetRetentionMode;
    result = set(port, static_cast<int32_t>(request.value));
    first_piece_value = true;
  } else if (command == "color-clear") {
    result = api.SetColorDataClear(port);
  } else {
    result = api.SetFirmwUpdateMode(port);
  }
  // 0 is a failure for every command here. -1 is one only for cutter and retention; from the
  // others it is shown as done.
  const bool failed = result == 0 || (first_piece_value && result == -1);
  out.Add("result", "result", result, std::to_string(result) + (failed ? " (failed)" : " (done)"));
  if (failed) out.RecordFailure("result", result, session.TransportError());
  return Finish(out, request, command);
}

int RunUpload(const Session& session, const std::string& command, const Request& request) {
  const host::Api& api = session.api();
  const auto upload = command == "upload-firmware"      ? api.SetFirmwDataWrite
                      : command == "upload-color-table" ? api.SetColorDataWrite
                                                        : api.SetColorDataVersion;
  Output out;
  Header(out, session);
  out.Add("command", "command", command, command);
  out.Add("file", "file", request.file, request.file);
  // The length is passed as a signed 32-bit number, so the data must stay below 2 GiB.
  const auto size = static_cast<int32_t>(request.data.size());
  out.Add("size", "size", size, std::to_string(size) + " bytes");
  // Only the library call is timed, with a clock that changes to the system time do not disturb.
  const auto start = std::chrono::steady_clock::now();
  const int32_t result = upload(session.port(), request.data.data(), size);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string reason = result == 0 || result == -1 ? session.TransportError() : "";
  // A duration of zero gives a rate of 0 instead of a division by zero. 1048576 bytes in 2 seconds
  // make 524288 bytes per second, shown as 512.0 KiB/s.
  const double rate = seconds > 0 ? size / seconds : 0;
  char time_text[32];
  std::snprintf(time_text, sizeof time_text, "%.3f s", seconds);
  out.Add("seconds", "time", seconds, time_text);
  out.Add("bytes_per_second", "throughput", rate, Throughput(rate));
  const bool failed = result == 0 || result == -1;
  // Both values are failures, but -1 also tells the user that the data were not sent.
  const char* meaning = result == -1 ? " (failed: the data were not sent)" : result == 0 ? " (failed)" : " (done)";
  out.Add("result", "result", result, std::to_string(result) + meaning);
  if (failed) out.RecordFailure("result", result, reason);
  return Finish(out, request, command);
}

int RunRaw(const Session& session, const Request& request) {
  // ESC, the name filled with spaces to 23 characters, the length field, the payload.
  std::string block(1, '\x1B');
  // The name must have at most 23 characters, because the unsigned subtraction would wrap around
  // for a longer one. A name of 6 gets 17 spaces.
  block += request.raw_name + std::string(23 - request.raw_name.size(), ' ');
  if (!request.raw_payload.empty()) {
    char field[9];
    // Eight digits with leading zeros, so a payload of 42 bytes gives 00000042. The ninth byte is
    // for the terminator, and sizes up to 99999999 fit.
    std::snprintf(field, sizeof field, "%08u", static_cast<unsigned>(request.raw_payload.size()));
    block += field;
  } else {
    // Without a payload the field is still eight characters, zeros or spaces, so the block is 1 +
    // 23 + 8 = 32 bytes long.
    block += request.raw_zeros ? "00000000" : "        ";
  }
  block.append(request.raw_payload.begin(), request.raw_payload.end());

  Output out;
  Header(out, session);
  out.Add("command", "command", "raw", "raw");
  out.Add("mode", "mode", request.raw_write ? "write" : "query", request.raw_write ? "write" : "query");
  out.Add("sent_length", "sent", block.size(), std::to_string(block.size()) + " bytes");
  out.Add("sent_hex", "sent hex", HexBytes(block.data(), block.size()), HexBytes(block.data(), block.size()));
  const auto length = static_cast<uint32_t>(block.size());
  if (request.raw_write) {
    const int32_t result = session.api().SetCommand(session.port(), block.data(), length);
    out.Add("result", "result", result, std::to_string(result) + (result == 0 ? " (failed)" : " (done)"));
    if (result == 0) out.RecordFailure("result", result, session.TransportError());
    return Finish(out, request, "the write");
  }
  char reply[kTextBuffer];
  const int32_t result = session.api().GetCommandEX(session.port(), block.data(), length, reply, sizeof reply);
  out.Add("result", "result", result, std::to_string(result) + (result < 0 ? " (failed)" : ""));
  // Unlike the write above, 0 is no failure here: it is a reply without any bytes.
  if (result < 0) {
    out.RecordFailure("result", result, session.TransportError());
    return Finish(out, request, "the query");
  }
  // The result is the length of the reply. Building the string from it, not from a terminator,
  // keeps zero bytes inside the reply.
  const std::string payload(reply, static_cast<std::size_t>(result));
  out.Add("reply_text", "reply", payload, Printable(payload));
  out.Add("reply_hex", "reply hex", HexBytes(payload.data(), payload.size()), HexBytes(payload.data(), payload.size()));
  return Finish(out, request, "the query");
}

}  // namespace zirori::tool
