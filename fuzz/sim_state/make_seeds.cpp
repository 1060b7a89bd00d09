// Writes the seed corpus of the sim_state fuzz target: state files whole,
// partial, in the hex form and broken in the ways the checks name, and
// lines of `sim set` assignments, good and bad. The files checked in under
// fuzz/corpus/sim_state are its output; scripts/fuzz.sh compares them with
// a fresh run.
//
//   sim_state_seeds DIRECTORY
#include <cstdio>
#include <fstream>
#include <string>

#include "sim_state.h"
#include "sim_state_input.h"

namespace {

struct Seed {
  const char* name;
  zirori::fuzz::SimStateInput kind;
  std::string content;
};

std::string FullState() {
  zirori::sim::Json port = zirori::sim::DefaultPort();
  return zirori::sim::Json{{"ports", {{"USB001", port}}}, {"kept", {1, 2}}}.dump(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sim_state_seeds DIRECTORY\n");
    return 2;
  }
  using zirori::fuzz::kSetValues;
  using zirori::fuzz::kStateFile;
  const Seed seeds[] = {
      {"state-default", kStateFile, FullState()},
      {"state-partial", kStateFile,
       R"({"ports": {"USB001": {"status": 2610, "numbers": {"CA": -5, "CB": 1099511627776}},
                     "COM1": {"firmware_mode": true, "firmware_state": 101}}})"},
      {"state-hex-texts", kStateFile,
       R"({"ports": {"USB001": {"texts": {"FVER": {"hex": "43542de9"}, "MEDIA": "6x8 \u00e9"},
                     "rfid_reserve_data": ["a", {"hex": "ff00"}],
                     "color_table": {"version": {"hex": ""}}}}})"},
      {"state-faults", kStateFile,
       R"({"ports": {"USB001": {"faults": {"offline": true, "fail_after": 3, "delay_ms": 600000,
                                           "timeout_ms": 0, "malformed": true}}}})"},
      {"state-bad-types", kStateFile,
       R"({"ports": {"USB001": {"numbers": 7, "color_offset": [1, 2, 300, 4], "faults": {"delay_ms": -1}}}})"},
      {"state-bad-json", kStateFile, "{\"ports\": {\n  \"USB001\": {\"status\": 0,}}}"},
      {"state-not-object", kStateFile, "[1, 2]"},
      {"state-empty", kStateFile, ""},
      {"set-good", kSetValues,
       "numbers.CA=5\nfaults.offline=true\nfaults.fail_after=null\ncolor_offset=[0,0,1,255]\n"
       "texts.FVER=ZR-2.0 beta\ntexts.MLOT={\"hex\":\"e9ff\"}\nrfid_reserve_data=[\"a\",{\"hex\":\"00\"}]\n"
       "texts.MEDIA=\"quoted\"\nfirmware_mode=true\nexchanges=0"},
      {"set-bad", kSetValues,
       "numbers.CA\n=5\nnumbers.XY=5\nnumbers.CA=many\nnumbers.CA=1.5\nfaults.delay_ms=600001\n"
       "faults.offline=yes\ncolor_offset=[1,2,3]\ntexts.FVER={\"hex\":\"e\"}\ntexts.FVER=\xe9\n"
       "numbers.CA=99999999999999999999999"},
  };
  for (const Seed& seed : seeds) {
    std::ofstream file(std::string(argv[1]) + "/" + seed.name, std::ios::binary);
    file << static_cast<char>(seed.kind) << seed.content;
    if (!file) {
      std::fprintf(stderr, "cannot write %s in %s\n", seed.name, argv[1]);
      return 1;
    }
  }
  return 0;
}
