// libFuzzer target: the simulated printer's state file and `sim set`
// values are outside input. Loading and checking them must never throw (an
// exception that escapes aborts the run) and must keep what they promise:
// a port that passed the checks answers every query and can be written
// back; a port changed by an accepted assignment still passes the checks;
// exchanges answer and write as a plain reference says (sim_exchanges.cpp).
#include <cstdlib>
#include <string>

#include "sim_printer.h"
#include "sim_state.h"
#include "sim_state_input.h"

namespace {

using zirori::sim::Json;

void Require(bool condition) {
  if (!condition) std::abort();
}

// What an exchange needs of a checked port: an answer to every query, a
// reply that fits the frame, and a state that can be written back.
void AnswerEverything(const Json& port) {
  std::size_t count = 0;
  const char* const* names = zirori::sim::QueryNames(&count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string reply;
    const std::string payload = std::string(names[i]) == "PINFO  RFID_RESV_DATA" ? "00000001" : "";
    const zirori::sim::Outcome outcome = zirori::sim::Answer(port, names[i], payload, &reply);
    Require(outcome.ok);
    Require(reply.size() <= zirori::sim::kMaxPayload);
  }
  Require(!port.dump(2).empty());
}

void LoadStateFile(const std::string& content) {
  Json state;
  if (!zirori::sim::ParseState(content, "state.json", &state).empty()) return;
  Require(state.is_object() && state["ports"].is_object());
  for (auto& entry : state["ports"].items()) {
    Json port = entry.value();
    if (!zirori::sim::CompletePort(port, "ports/" + entry.key()).empty()) continue;
    AnswerEverything(port);
    // Checked once, the port passes again unchanged.
    Json again = port;
    Require(zirori::sim::CompletePort(again, "again").empty() && again == port);
  }
  Require(!state.dump(2).empty());
}

void SetValues(const std::string& lines) {
  Json port = zirori::sim::DefaultPort();
  Require(zirori::sim::CompletePort(port, "default").empty());
  std::size_t start = 0;
  while (start <= lines.size()) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    const Json before = port;
    if (zirori::sim::SetField(port, lines.substr(start, end - start)).empty()) {
      Require(zirori::sim::CompletePort(port, "set").empty());
      AnswerEverything(port);
    } else {
      Require(port == before);  // a refused value changes nothing
    }
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case zirori::fuzz::kStateFile:
      LoadStateFile(rest);
      break;
    case zirori::fuzz::kSetValues:
      SetValues(rest);
      break;
    default:
      zirori::fuzz::RunExchanges(rest);
      break;
  }
  return 0;
}
