// Writes the seed corpus of the sim_state fuzz target: state files whole,
// partial, in the hex form, nested just within and beyond the depth limit
// and broken in the ways the checks name; lines of `sim set` assignments,
// good and bad; exchanges: every query, every write whole and in pieces,
// the faults, and blocks the printer refuses. The files checked in under
// fuzz/corpus/sim_state are its output; scripts/fuzz.sh compares them with
// a fresh run.
//
//   sim_state_seeds DIRECTORY
#include <cstdio>
#include <fstream>
#include <string>

#include "sim_printer.h"
#include "sim_state.h"
#include "sim_state_input.h"
#include "wire.h"

namespace {

// `name` becomes the file's name; `kind` goes into the file as one byte ahead of `content`.
struct Seed {
  const char* name;
  zirori::fuzz::SimStateInput kind;
  std::string content;
};

std::string FullState() {
  zirori::sim::Json port = zirori::sim::DefaultPort();
  return zirori::sim::Json{{"ports", {{"USB001", port}}}, {"kept", {1, 2}}}.dump(2);
}

// Arrays nested within the state's object, `levels` deep with it.
std::string Nested(int levels) {
  // The object is the first level, so 3 levels give two arrays, [[]]. `levels` must be 2 or more:
  // 1 leaves `kept` without a value, and 0 wraps in the cast.
  const auto arrays = static_cast<std::size_t>(levels - 1);
  return "{\"ports\": {}, \"kept\": " + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

// One record of a kExchanges input.
std::string Record(uint8_t op, const std::string& bytes) {
  // An operation byte, a length byte, then the bytes. The length byte counts to 255 at most, and
  // 256 bytes would be recorded as 0, so a longer block has to be spread over several records.
  return std::string(1, static_cast<char>(op)) + static_cast<char>(bytes.size()) + bytes;
}
// The head announces the payload's true size. A block whose size is to be wrong is built with
// Record instead.
std::string Query(const std::string& name, const std::string& payload = "") {
  return Record(0, zirori::wire::CommandHeader(name, static_cast<int64_t>(payload.size())) + payload);
}
std::string Write(const std::string& name, const std::string& payload) {
  return Record(zirori::fuzz::kExchangeWrite, zirori::wire::CommandHeader(name, static_cast<int64_t>(payload.size())) +
                                                 payload);
}
std::string Set(const std::string& assignment) { return Record(zirori::fuzz::kExchangeSet, assignment); }

std::string EveryQuery() {
  std::size_t count = 0;
  const char* const* names = zirori::sim::QueryNames(&count);
  std::string records;
  for (std::size_t i = 0; i < count; ++i) {
    // This query carries an 8-digit payload, the others are a bare head. The std::string makes ==
    // compare the text and not the pointers.
    records += std::string(names[i]) == "PINFO  RFID_RESV_DATA" ? Query(names[i], "00000001") : Query(names[i]);
  }
  return records;
}

std::string EveryWrite() {
  const std::string image(40, 'F');
  // Built apart from Write so that the block can be cut inside its head. The three records hold 10
  // bytes, then 22 + 20, then 20: together the 32-byte head and the 40-byte image.
  const std::string header = zirori::wire::CommandHeader("PFW_UPDFLASH_PROGRAM", static_cast<int64_t>(image.size()));
  // The explicit lengths here and below keep the zero bytes, at which a plain C string would end.
  // EveryQuery comes last, so its queries follow all the writes.
  return Write("PMNT_WTCOUNTER_CLEAR", std::string("CA\r\0", 4)) + Write("PMNT_WTCOUNTERP_SET", "00000042") +
         Write("PCNTRL CUTTER", "00000001") + Write("PCNTRL RETENTION", "00000002") +
         Write("PFW_UPDFLASH_REWRITE", "") + Query("PSTATUS") + Write("PTBL_CL", "") +
         // An image in three pieces: part of the header, the rest of it and half the image, the other half.
         Record(zirori::fuzz::kExchangeWrite, header.substr(0, 10)) +
         Record(zirori::fuzz::kExchangeWrite, header.substr(10) + image.substr(0, 20)) +
         Record(zirori::fuzz::kExchangeWrite, image.substr(20)) + Write("PTBL_WTCTRLD_UPDATE_QN", "123456789") +
         Write("PTBL_WTVersion", std::string("CT-9.99  \0junk", 14)) + Write("PTBL_WTVersion", "CT-\xe9") + EveryQuery();
}

// The order matters: fail_after, offline and the delay are set back before the next fault so that
// they do not mix. Three queries follow fail_after=2, one more than its number. The delay first
// equals the timeout of 5 and then exceeds it at 6. `exchanges` is set to one less than the
// largest signed 64-bit value before two queries, so a count of one for each would reach that
// limit and then have to pass it.
std::string Faults() {
  return Set("faults.fail_after=2") + Query("PSTATUS") + Query("PSTATUS") + Query("PSTATUS") +
         Set("faults.fail_after=null") + Set("faults.offline=true") + Query("PSTATUS") + Set("faults.offline=false") +
         Set("faults.delay_ms=5") + Set("faults.timeout_ms=5") + Query("PSTATUS") + Set("faults.delay_ms=6") +
         Query("PSTATUS") + Set("faults.delay_ms=0") + Set("faults.malformed=true") + Query("PMNT_RDCOUNTER_A") +
         Set("exchanges=9223372036854775806") + Query("PSTATUS") + Query("PSTATUS") + Set("firmware_mode=true") +
         Set("firmware_state=7") + Query("PSTATUS");
}

// Each block is off in one way, such as no ESC head, a letter among digits, or a payload a byte
// too long. Write would announce the true size, so Record builds the blocks that announce 2 bytes
// and carry 3, or announce 9 and carry 4. The plain PSTATUS query comes directly after that short
// write, while 5 of its bytes are still owed.
std::string Refused() {
  return Record(zirori::fuzz::kExchangeWrite, "PMNT_WTCOUNTER_CLEAR") + Write("PMNT_WTSOMETHING", "") +
         Write("PMNT_WTCOUNTER_CLEAR", std::string("CX\r\0", 4)) + Write("PMNT_WTCOUNTERP_SET", "0000004X") +
         Write("PMNT_WTCOUNTER_CLEAR", std::string("CA\r\0\0", 5)) +
         Record(zirori::fuzz::kExchangeWrite, zirori::wire::CommandHeader("PTBL_WTVersion", 2) + "abc") +
         Record(zirori::fuzz::kExchangeWrite, zirori::wire::CommandHeader("PTBL_WTVersion", 9) + "half") +
         Query("PSTATUS") + Query("PSTATUS", "x") + Query("PTBL_CL") + Query("PINFO  RFID_RESV_DATA", "0000000A") +
         Record(0, zirori::wire::CommandHeader("PSTATUS", 4)) + Record(0, "short");
}

}  // namespace

// Returns 2 for wrong arguments and 1 at the first file that cannot be written; the files before
// it stay.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sim_state_seeds DIRECTORY\n");
    return 2;
  }
  using zirori::fuzz::kExchanges;
  using zirori::fuzz::kSetValues;
  using zirori::fuzz::kStateFile;
  // The two deep state seeds take their depth from kMaxStateDepth, so they stay at the limit and
  // one beyond it when it changes. The CB value in state-partial is 2 to the power 40, more than
  // 32 bits hold, and the 300 in state-bad-types is more than a byte holds.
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
      {"state-deep-limit", kStateFile, Nested(zirori::sim::kMaxStateDepth)},
      {"state-deep-beyond", kStateFile, Nested(zirori::sim::kMaxStateDepth + 1)},
      {"set-deep", kSetValues, "rfid_reserve_data=" + std::string(100, '[') + std::string(100, ']')},
      {"exchanges-queries", kExchanges, EveryQuery()},
      {"exchanges-writes", kExchanges, EveryWrite()},
      {"exchanges-faults", kExchanges, Faults()},
      {"exchanges-refused", kExchanges, Refused()},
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
    // The cast writes the kind as one raw byte and not as digits, so state-empty is a file of 1
    // byte. The content is written by its size, zero bytes included.
    file << static_cast<char>(seed.kind) << seed.content;
    if (!file) {
      std::fprintf(stderr, "cannot write %s in %s\n", seed.name, argv[1]);
      return 1;
    }
  }
  return 0;
}
