// The replay transport: answers MonitorIoControl calls from a recording
// (ZIRORI_REPLAY_FILE) made by the record transport. In order by default:
// each call must match the next recorded call in port, code and bytes, and
// gets its recorded result, reply and count. ZIRORI_REPLAY_MODE=by-command
// answers each call with the last recorded call of the same port, code and
// bytes, wherever it stands.
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recording.h"
#include "platform/environment.h"
#include "replay_matching.h"
#include "replay_transport.h"
#include "transport_entry.h"

namespace {

using namespace zirori::recording;
namespace platform = zirori::platform;

constexpr const char* kFileVariable = ZIRORI_REPLAY_FILE_VARIABLE;
constexpr const char* kModeVariable = ZIRORI_REPLAY_MODE_VARIABLE;

struct Replay {
  bool loaded = false;
  std::string file;  // the settings it was loaded for
  std::string mode;
  std::string failure;  // why no call can be answered
  Matcher matcher;
};

Replay replay;
using zirori::transport::Failure;

std::string check_text;  // ReplayCheck's answer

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
  if (!mode.empty() && mode != "in-order" && mode != "by-command") {
    replay.failure = std::string(kModeVariable) + " must be in-order or by-command, not \"" + mode + "\"";
    return;
  }
  std::string error;
  std::vector<Call> calls;
  switch (ReadRecordingFile(file, &calls, &error)) {
    case ReadResult::kRead:
      break;
    case ReadResult::kUnreadable:
      replay.failure = "cannot read the recording: " + error;
      return;
    case ReadResult::kMalformed:
      replay.failure = "the recording " + file + " is not well formed: " + error;
      return;
  }
  replay.matcher = Matcher(std::move(calls), mode == "by-command", file);
}

// Gives the host what the recorded call gave it; the reply fits. A recorded
// failure fails the call with its reason.
int32_t Answer(const Call& call, void* out, uint32_t* out_len) {
  if (call.result == 0) {
    throw Failure{!call.error.empty() ? call.error
                                      : "the recorded exchange failed (" + replay.matcher.Where(call) + ") and gave no reason"};
  }
  if (!call.reply.empty()) std::memcpy(out, call.reply.data(), call.reply.size());
  if (out_len != nullptr && call.has_count) *out_len = call.count;
  return call.result;
}

int32_t Serve(const zirori::transport::IoCall& call) {
  Load();
  if (!replay.failure.empty()) throw Failure{replay.failure};
  std::string name;
  if (!zirori::transport::PortNameUtf8(call.port, &name)) {
    throw Failure{"the port name has no terminator within 20 code units"};
  }
  const auto* bytes =
      call.in != nullptr ? static_cast<const unsigned char*>(call.in) : reinterpret_cast<const unsigned char*>("");
  std::string error;
  const Call* recorded = replay.matcher.Answer(name, call.code, bytes, call.in_len, call.out != nullptr, call.out_cap, &error);
  if (recorded == nullptr) throw Failure{error};
  return Answer(*recorded, call.out, call.out_len);
}

// The recording the calls are answered from.
std::string Location() {
  Load();
  return replay.file;
}

}  // namespace

const zirori::transport::Module zirori::transport::kModule{Serve, true, nullptr, nullptr, Location};

extern "C" {

const char* ZIRORI_CALL ReplayCheck(const char* file, int32_t* state) {
  int32_t outcome = 2;
  try {
    std::vector<Call> calls;
    std::string error;
    const ReadResult read = ReadRecordingFile(file != nullptr ? file : "", &calls, &error);
    outcome = read == ReadResult::kRead ? 0 : read == ReadResult::kMalformed ? 1 : 2;
    if (read == ReadResult::kRead) {
      nlohmann::ordered_json commands = nlohmann::ordered_json::array();
      for (const CommandCount& count : CountCommands(calls)) {
        commands.push_back({{"command", count.name}, {"kind", count.kind}, {"calls", count.calls},
                            {"failed", count.failed}, {"bytes_sent", count.bytes}});
      }
      check_text = nlohmann::ordered_json{{"calls", calls.size()}, {"commands", std::move(commands)}}.dump(
          -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } else {
      check_text = error;
    }
  } catch (const std::exception& e) {
    outcome = 2;
    check_text = std::string("cannot check the recording: ") + e.what();
  }
  if (state != nullptr) *state = outcome;
  return check_text.c_str();
}

}  // extern "C"
