// The replay transport: answers MonitorIoControl calls from a recording
// (ZIRORI_REPLAY_FILE) made by the record transport. In order by default:
// each call must match the next recorded call in port, code and bytes, and
// gets its recorded result, reply and count. ZIRORI_REPLAY_MODE=by-command
// answers each call with the last recorded call of the same port, code and
// bytes, wherever it stands.
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "recording.h"
#include "recording_platform.h"
#include "transport_entry.h"

namespace {

using namespace zirori::recording;

constexpr const char* kFileVariable = "ZIRORI_REPLAY_FILE";
constexpr const char* kModeVariable = "ZIRORI_REPLAY_MODE";

struct Replay {
  bool loaded = false;
  std::string file;  // the settings it was loaded for
  std::string mode;
  std::string failure;  // why no call can be answered
  bool by_command = false;
  std::vector<Call> calls;
  std::size_t next = 0;                         // in order: the call to match next
  std::map<std::string, std::size_t> last_for;  // by command: the last call per port, code and bytes
};

Replay replay;
std::string last_error;

std::string Key(const std::string& port, uint32_t code, const Sent& sent) {
  return port + '\n' + CodeText(code) + '\n' + SentKey(sent);
}

std::string Where(const Call& call) { return "line " + std::to_string(call.line) + " of " + replay.file; }

// Loads the recording when the settings name another one than last time,
// so that a host (a test) may switch recordings between exchanges.
void Load() {
  const std::string file = platform::EnvironmentValue(kFileVariable);
  const std::string mode = platform::EnvironmentValue(kModeVariable);
  if (replay.loaded && file == replay.file && mode == replay.mode) return;
  replay = Replay{};
  replay.loaded = true;
  replay.file = file;
  replay.mode = mode;
  if (file.empty()) {
    replay.failure = std::string(kFileVariable) + " is not set: the replay module needs a recording";
    return;
  }
  if (mode == "by-command") {
    replay.by_command = true;
  } else if (!mode.empty() && mode != "in-order") {
    replay.failure = std::string(kModeVariable) + " must be in-order or by-command, not \"" + mode + "\"";
    return;
  }
  std::string error;
  switch (ReadRecordingFile(file, &replay.calls, &error)) {
    case ReadResult::kRead:
      break;
    case ReadResult::kUnreadable:
      replay.failure = "cannot read the recording: " + error;
      return;
    case ReadResult::kMalformed:
      replay.failure = "the recording " + file + " is not well formed: " + error;
      replay.calls.clear();
      return;
  }
  for (std::size_t i = 0; i < replay.calls.size(); ++i) {
    const Call& call = replay.calls[i];
    replay.last_for[Key(call.port, call.code, call.sent)] = i;
  }
}

// Whether the recorded reply fits the caller's buffer; says why not.
bool Fits(const Call& call, const void* out, uint32_t out_cap) {
  if (call.reply.empty() || (out != nullptr && call.reply.size() <= out_cap)) return true;
  last_error = "the recorded reply (" + Where(call) + ") of " + std::to_string(call.reply.size()) +
               " bytes does not fit the capacity of " + std::to_string(out == nullptr ? 0 : out_cap);
  return false;
}

// Gives the host what the recorded call gave it; the reply fits.
int32_t Answer(const Call& call, void* out, uint32_t* out_len) {
  if (!call.reply.empty()) std::memcpy(out, call.reply.data(), call.reply.size());
  if (out_len != nullptr && call.has_count) *out_len = call.count;
  if (call.result == 0) {
    last_error = !call.error.empty() ? call.error : "the recorded exchange failed (" + Where(call) + ") and gave no reason";
  }
  return call.result;
}

std::string Describe(const Call& call) {
  const std::string name = CommandName(call.sent);
  if (!name.empty()) return Where(call) + ", " + name;
  return Where(call) + (call.code == ZIRORI_WRITE_CONTROL_CODE ? ", a write piece" : ", no command block");
}

int32_t InOrder(const std::string& port, uint32_t code, const unsigned char* in, uint32_t in_len, void* out,
                uint32_t out_cap, uint32_t* out_len) {
  const std::string actual(reinterpret_cast<const char*>(in), in_len);
  if (replay.next >= replay.calls.size()) {
    last_error = "the recording " + replay.file + " has no call left: all " + std::to_string(replay.calls.size()) +
                 " were replayed; this one sends " + Excerpt(actual, 0);
    return 0;
  }
  const Call& expected = replay.calls[replay.next];
  std::string difference;
  if (port != expected.port) {
    difference = "expected the port \"" + expected.port + "\", got \"" + port + "\"";
  } else if (code != expected.code) {
    difference = "expected the code " + CodeText(expected.code) + ", got " + CodeText(code);
  } else {
    difference = CompareSent(expected.sent, in, in_len);
  }
  if (!difference.empty()) {
    last_error = "call " + std::to_string(replay.next + 1) + " differs from the recording (" + Describe(expected) +
                 "): " + difference;
    return 0;
  }
  if (!Fits(expected, out, out_cap)) return 0;  // the call stays the next one
  ++replay.next;
  return Answer(expected, out, out_len);
}

int32_t ByCommand(const std::string& port, uint32_t code, const unsigned char* in, uint32_t in_len, void* out,
                  uint32_t out_cap, uint32_t* out_len) {
  const auto found = replay.last_for.find(Key(port, code, Summarize(in, in_len, false)));
  if (found != replay.last_for.end()) {
    const Call& call = replay.calls[found->second];
    return Fits(call, out, out_cap) ? Answer(call, out, out_len) : 0;
  }
  // The recorded call of this port and code that agrees longest with these bytes.
  const Call* closest = nullptr;
  std::size_t closest_common = 0;
  for (const Call& call : replay.calls) {
    if (call.port != port || call.code != code) continue;
    std::size_t common = 0;
    while (common < call.sent.bytes.size() && common < in_len &&
           call.sent.bytes[common] == static_cast<char>(in[common])) {
      ++common;
    }
    if (closest == nullptr || common > closest_common) {
      closest = &call;
      closest_common = common;
    }
  }
  last_error = "no recorded call on the port \"" + port + "\" with the code " + CodeText(code) + " sends " +
               Excerpt(std::string(reinterpret_cast<const char*>(in), in_len), 0);
  if (closest != nullptr) last_error += "; the closest (" + Describe(*closest) + "): " + CompareSent(closest->sent, in, in_len);
  return 0;
}

}  // namespace

std::string& zirori::transport::LastError() { return last_error; }

int32_t zirori::transport::Exchange(const IoCall& call) {
  // These failures leave the host's count as it was: only the entry point's
  // net for a throw sets it to 0.
  Load();
  if (!replay.failure.empty()) {
    last_error = replay.failure;
    return 0;
  }
  std::string name;
  if (!PortName(call.port, &name)) {
    last_error = "the port name has no terminator within 20 code units";
    return 0;
  }
  if (call.in == nullptr && call.in_len > 0) {
    last_error = "no bytes to send with a count of " + std::to_string(call.in_len);
    return 0;
  }
  const auto* bytes =
      call.in != nullptr ? static_cast<const unsigned char*>(call.in) : reinterpret_cast<const unsigned char*>("");
  return replay.by_command ? ByCommand(name, call.code, bytes, call.in_len, call.out, call.out_cap, call.out_len)
                           : InOrder(name, call.code, bytes, call.in_len, call.out, call.out_cap, call.out_len);
}

extern "C" {

const char* ZIRORI_CALL MonitorLastError(void) { return last_error.c_str(); }

const char* ZIRORI_CALL MonitorLastNotice(void) { return ""; }

// The recording the calls are answered from.
const char* ZIRORI_CALL MonitorLocation(void) {
  try {
    Load();
  } catch (const std::exception&) {
    return "";
  }
  return replay.file.c_str();
}

}  // extern "C"
