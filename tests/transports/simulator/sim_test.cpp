// The simulated printer in this process, bound by the library as a host
// binds it: its replies as the library reads them, the state changes of
// the writes, the faults, a broken state file, and the bounds of its buffers.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>

#include "sim_fixture.h"

namespace zirori::e2e {
namespace {

// The framing that the sim, the tool and these tests share, against bytes
// written out by hand.
TEST(WireTest, HeadersAndFramesHaveTheirExactBytes) {
  struct Case {
    const char* name;
    // Negative means a command without a length, whose field is eight spaces on the wire. 0 is a
    // real length and is written as eight zeros.
    int64_t length;
    std::string bytes;
  };
  // A header is 32 bytes: ESC, the name filled up with spaces to 23 characters, and a length field
  // of 8. PMNT_WTCOUNTER_CLEAR has 20 characters and gets 3 spaces; PINFO  MEDIA_CLASS_RFID fills
  // all 23 and runs straight into its length.
  const Case headers[] = {
      {"PSTATUS", -1, std::string("\x1B" "PSTATUS                ") + "        "},
      {"PMNT_WTCOUNTER_CLEAR", 4, std::string("\x1B" "PMNT_WTCOUNTER_CLEAR   ") + "00000004"},
      {"PINFO  MEDIA_CLASS_RFID", 0, std::string("\x1B" "PINFO  MEDIA_CLASS_RFID") + "00000000"},
      {"PFW_UPDFLASH_PROGRAM", 12345678, std::string("\x1B" "PFW_UPDFLASH_PROGRAM   ") + "12345678"},
  };
  // Each header is checked both ways: built from name and length it must give the bytes, and
  // parsed from the bytes it must give back the name without its padding.
  for (const Case& c : headers) {
    EXPECT_EQ(wire::CommandHeader(c.name, c.length), c.bytes) << c.name;
    wire::Header parsed;
    std::string error;
    ASSERT_TRUE(wire::ParseHeader(c.bytes, &parsed, &error)) << c.name << ": " << error;
    EXPECT_EQ(parsed.name, c.name);
    EXPECT_EQ(parsed.has_length, c.length >= 0) << c.name;
    // The parsed length is 0 both for a blank field and for a field of zeros, so only has_length
    // tells the two apart.
    EXPECT_EQ(parsed.length, c.length >= 0 ? static_cast<uint64_t>(c.length) : 0u) << c.name;
  }
  // A reply frame is the payload's size in 8 decimal digits and then the payload: CA312 has 5
  // bytes. An empty payload still gets its size field.
  EXPECT_EQ(wire::ReplyFrame("CA312"), "00000005CA312");
  EXPECT_EQ(wire::ReplyFrame(""), "00000000");

  struct Bad {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  // The first three have the full 32 bytes, so they are refused for their content and not for
  // their size. The reason must appear in the error, which shows that the intended check refused
  // them.
  const Bad bad[] = {
      {"no ESC", std::string(" PSTATUS                ") + "        ", "ESC"},
      {"a letter in the length", std::string("\x1B" "PTBL_CL                ") + "0000000X", "neither 8 digits"},
      {"digits and spaces", std::string("\x1B" "PTBL_CL                ") + "    0004", "neither 8 digits"},
      {"short", "\x1B" "PSTATUS", "32 bytes"},
  };
  for (const Bad& c : bad) {
    wire::Header parsed;
    std::string error;
    EXPECT_FALSE(wire::ParseHeader(c.bytes, &parsed, &error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
  // 99 is not the expected value, so the parser has to store its result for the check on 4088 to
  // hold.
  uint64_t length = 99;
  EXPECT_TRUE(wire::ParseLengthField("00004088", &length));
  EXPECT_EQ(length, 4088u);
  // The field is exactly 8 digits. These are too short, padded with a space, signed, and 9 digits
  // long; a parser built on strtoull alone would take the sign and stop quietly at the space.
  for (const char* field : {"4088", "0000408 ", "+0004088", "000040880"}) {
    EXPECT_FALSE(wire::ParseLengthField(field, &length)) << field;
  }
}

using NumericQuery = int32_t(ZIRORI_CALL*)(PortHandle);

TEST_F(SimTest, AMissingStateFileStartsFromTheDefaultPrinter) {
  // The expected values below are the defaults only if no file is there yet; with one left over,
  // the queries would answer from that instead.
  ASSERT_FALSE(Exists(state_));
  struct Case {
    const char* what;
    NumericQuery query;
    int32_t expected;
  };
  // GetMediaCounter_R is 50 below GetMediaCounter, 330 against 380; the case with media quantity
  // 51 further down gives 1 in the same way.
  const Case cases[] = {
      {"GetStatus", api().GetStatus, 0x00010001},
      {"GetPQTY", api().GetPQTY, 1520},
      {"GetCounterL", api().GetCounterL, 48210},
      {"GetCounterA", api().GetCounterA, 312},
      {"GetCounterB", api().GetCounterB, 97},
      {"GetCounterMatte", api().GetCounterMatte, 40},
      {"GetCounterM", api().GetCounterM, 12},
      {"GetCounterP", api().GetCounterP, 0},
      {"GetResolutionH", api().GetResolutionH, 300},
      {"GetResolutionV", api().GetResolutionV, 300},
      {"GetFreeBuffer", api().GetFreeBuffer, 4194304},
      {"GetMediaCounter", api().GetMediaCounter, 380},
      {"GetMediaCounter_R", api().GetMediaCounter_R, 330},
      {"GetMediaIdSetInfo", api().GetMediaIdSetInfo, 3},
      {"GetInitialMediaCount", api().GetInitialMediaCount, 400},
      {"GetMediaColorOffset", api().GetMediaColorOffset, 300},
  };
  for (const Case& c : cases) EXPECT_EQ(c.query(port_), c.expected) << c.what;

  struct TextCase {
    const char* what;
    int32_t (ZIRORI_CALL* query)(PortHandle, char*);
    const char* text;
    // Not simply the length of the text. Several queries give one less: ZR-1.20.3 has 9 characters
    // and gives 8, and 6x8 GLOSSY with its tag has 12 bytes and gives 11. The colour data version
    // gives its full 7 and the lot number 20, so each row states its own result.
    int32_t result;
  };
  const TextCase texts[] = {
      {"GetFirmwVersion", api().GetFirmwVersion, "ZR-1.20.3", 8},
      {"GetSensorInfo", api().GetSensorInfo, "HEAD 41C; RIBBON OK; PAPER OK; COVER CLOSED", 42},
      {"GetMedia", api().GetMedia, "6x8 GLOSSY", 11},  // behind its two-byte tag
      {"GetMediaLotNo", api().GetMediaLotNo, "LOT2024-1107-A", 20},
      {"GetSerialNo", api().GetSerialNo, "ZR0000123", 8},
      {"GetColorDataVersion", api().GetColorDataVersion, "CT-2.10", 7},
      {"GetColorDataChecksum", api().GetColorDataChecksum, "5A3C91E0", 7},
      {"GetRfidMediaClass", api().GetRfidMediaClass, "CLASS-A", 6},
  };
  for (const TextCase& c : texts) {
    int32_t result = 0;
    EXPECT_EQ(Text(c.query, &result), c.text) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
  }
  // The first exchange wrote the whole default port, counting every exchange since.
  EXPECT_EQ(PortValue(kPort, "/exchanges"), 16 + 8);
  EXPECT_EQ(PortValue(kPort, "/numbers/CA"), 312);
}

TEST_F(SimTest, RepliesFollowTheStateFile) {
  struct Case {
    const char* what;
    Json patch;
    // A std::function and not a NumericQuery, because the firmware version case needs a lambda
    // that supplies the buffer; the plain function pointers convert to it.
    std::function<int32_t(PortHandle)> query;
    int32_t expected;
  };
  const host::Api& a = api();
  // 1099511627776 is 2 to the power of 40, whose low 32 bits are all zero: the counter query gives
  // 0 for it, the media ID query -1. The offset bytes 00 00 01 FF would be 511 if read as
  // unsigned; 255 is 256 plus a last byte taken as -1. In 12 34 56 78 no byte is above 7F, so both
  // readings agree there. The empty firmware version gives -1, one less than its length of 0.
  const Case cases[] = {
      {"plain state 2610", {{"status", 2610}}, a.GetStatus, 0x00040200},
      {"plain state 3000", {{"status", 3000}}, a.GetStatus, 0x00080001},
      {"a state the table lacks", {{"status", 1700}}, a.GetStatus, StatusInvalid},
      {"FU form 101", {{"firmware_mode", true}, {"firmware_state", 101}}, a.GetStatus, 0x00100008},
      {"FU form the table lacks", {{"firmware_mode", true}, {"firmware_state", 1100}}, a.GetStatus, StatusInvalid},
      {"a negative counter", {{"numbers", {{"CA", -5}}}}, a.GetCounterA, -5},
      {"a counter beyond 32 bits", {{"numbers", {{"CB", 1099511627776LL}}}}, a.GetCounterB, 0},
      {"a media ID set beyond 32 bits", {{"numbers", {{"MDID", 1099511627776LL}}}}, a.GetMediaIdSetInfo, -1},
      {"media quantity 51", {{"numbers", {{"MQTY", 51}}}}, a.GetMediaCounter_R, 1},
      {"colour offset bytes", {{"color_offset", {0x12, 0x34, 0x56, 0x78}}}, a.GetMediaColorOffset, 0x12345678},
      {"colour offset 00 00 01 FF", {{"color_offset", {0, 0, 1, 255}}}, a.GetMediaColorOffset, 255},
      {"an empty firmware version", {{"texts", {{"FVER", ""}}}},
       [&a](PortHandle p) {
         char buffer[4096];
         return a.GetFirmwVersion(p, buffer);
       },
       -1},
  };
  for (const Case& c : cases) {
    // Removing the file rids each case of the patches before it. Otherwise firmware_mode, for one,
    // would stay set for the cases that follow.
    std::filesystem::remove(state_);
    EditPort(kPort, c.patch);
    EXPECT_EQ(c.query(port_), c.expected) << c.what;
  }
  // The reserve data block named by the query's number; none beyond the list.
  std::filesystem::remove(state_);
  EditPort(kPort, {{"rfid_reserve_data", {"first", "second"}}});
  char buffer[4096] = {};
  // Blocks count from 0, so number 1 is "second", and its 6 bytes give 5. Number 2 is past the end
  // of the list: that gives 0 and an empty string, not the -1 of a failed query.
  EXPECT_EQ(api().GetRfidReserveData(port_, buffer, 1), 5);
  EXPECT_STREQ(buffer, "second");
  EXPECT_EQ(api().GetRfidReserveData(port_, buffer, 2), 0);
  EXPECT_STREQ(buffer, "");
}

TEST_F(SimTest, WritesChangeTheState) {
  struct Case {
    const char* what;
    std::function<int32_t(PortHandle)> write;
    const char* pointer;
    Json expected;
  };
  const host::Api& a = api();
  // The cases share one state file and are not reset in between, because the checks after the loop
  // read what all of them left together. The cleared counters start at 312, 97 and 12, so a clear
  // without effect would show.
  const Case cases[] = {
      {"clear A", a.SetClearCounterA, "/numbers/CA", 0},
      {"clear B", a.SetClearCounterB, "/numbers/CB", 0},
      {"clear M", a.SetClearCounterM, "/numbers/CM", 0},
      {"set P", [&a](PortHandle p) { return a.SetCounterP(p, 1234); }, "/numbers/CP", 1234},
      {"cutter mode", [&a](PortHandle p) { return a.SetCutterMode(p, 2); }, "/cutter_mode", 2},
      {"retention mode", [&a](PortHandle p) { return a.SetRetentionMode(p, 99999999); }, "/retention_mode", 99999999},
      {"firmware-update mode", a.SetFirmwUpdateMode, "/firmware_mode", true},
      {"colour-table clear", a.SetColorDataClear, "/color_table/checksum", "00000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.write(port_), 1) << c.what;
    // Looking at the stored value, and not only at the result of the call, catches a write that
    // reports success but changes nothing.
    EXPECT_EQ(PortValue(kPort, c.pointer), c.expected) << c.what;
  }
  // Untouched counters keep their values; the reads see what the writes left.
  EXPECT_EQ(PortValue(kPort, "/numbers/CMAT"), 40);
  EXPECT_EQ(api().GetCounterA(port_), 0);
  EXPECT_EQ(api().GetCounterP(port_), 1234);
  // The default status is 0x00010001. With firmware_mode set the upper half becomes 0x0010, as in
  // the FU form case of the test before.
  EXPECT_EQ(api().GetStatus(port_), 0x00100001);
  int32_t result = 0;
  // The clear takes the version along with the checksum. An empty colour data version gives 0,
  // whereas an empty firmware version gives -1.
  EXPECT_EQ(Text(api().GetColorDataVersion, &result), "");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(PortValue(kPort, "/color_table/size"), 0);
}

TEST_F(SimTest, UploadsKeepTheirSizeAndChecksum) {
  // These nine digits are the customary check input for CRC-32 and CBF43926 is its known result,
  // so the checksum is measured against a value from outside this code.
  const std::string table = "123456789";
  ASSERT_EQ(api().SetColorDataWrite(port_, table.data(), static_cast<int32_t>(table.size())), 1);
  EXPECT_EQ(PortValue(kPort, "/color_table/size"), 9);
  char buffer[4096] = {};
  EXPECT_EQ(api().GetColorDataChecksum(port_, buffer), 7);
  EXPECT_STREQ(buffer, "CBF43926");
  // Selectors 0 and 1 must both answer with the table just uploaded, the same as the query without
  // a selector.
  for (int32_t selector : {0, 1}) {
    EXPECT_EQ(api().GetColorDataChecksumRes(port_, buffer, selector), 7);
    EXPECT_STREQ(buffer, "CBF43926");
  }

  std::string image(1 << 20, '\0');
  // i * 7 alone repeats every 256 bytes; adding i >> 9 shifts the pattern by one at each 512
  // bytes, so byte 0 is 0 and byte 512 is 1. The image repeats only after 128 KiB, so small pieces
  // that are swapped or sent twice change the checksum.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + (i >> 9));
  ASSERT_EQ(api().SetFirmwDataWrite(port_, image.data(), static_cast<int32_t>(image.size())), 1);
  EXPECT_EQ(PortValue(kPort, "/firmware_image/size"), 1 << 20);
  // The size alone would not show pieces in the wrong order; the checksum over the whole image
  // does.
  EXPECT_EQ(PortValue(kPort, "/firmware_image/checksum"), Crc32Text(image));

  // 7 bytes: the library pads the block to 16 with zero bytes.
  const std::string version = "CT-4.01";
  ASSERT_EQ(api().SetColorDataVersion(port_, version.data(), static_cast<int32_t>(version.size())), 1);
  // The padding must not come back: 7 is the length of CT-4.01, not the 16 of the block.
  EXPECT_EQ(api().GetColorDataVersion(port_, buffer), 7);
  EXPECT_STREQ(buffer, "CT-4.01");
  for (int32_t selector : {0, 1}) {
    EXPECT_EQ(api().GetColorDataVersionRes(port_, buffer, selector), 7);
    EXPECT_STREQ(buffer, "CT-4.01");
  }
  // A size of 0 is an upload too.
  ASSERT_EQ(api().SetFirmwDataWrite(port_, image.data(), 0), 1);
  // The CRC-32 of no bytes is 0, so the checksum of the large image before it must have been
  // replaced.
  EXPECT_EQ(PortValue(kPort, "/firmware_image/checksum"), "00000000");
}

TEST_F(SimTest, FaultsGiveTheLibrarysFailureValues) {
  struct Case {
    const char* what;
    Json faults;
    const char* reason;
    bool writes_fail;
  };
  // The delay of 2000 ms is not waited out: the wait ends at the shorter of delay and timeout,
  // here 20 ms, which keeps the test quick.
  const Case cases[] = {
      {"offline", {{"offline", true}}, "offline", true},
      {"failing now", {{"fail_after", 0}}, "fail_after", true},
      {"no reply in time", {{"delay_ms", 2000}, {"timeout_ms", 20}}, "no reply within 20 ms", true},
      {"malformed replies", {{"malformed", true}}, "malformed", false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(state_);
    EditPort(kPort, {{"faults", c.faults}});
    EXPECT_EQ(api().GetStatus(port_), StatusInvalid) << c.what;
    // The error is read right after the status query, before the calls below fail in their turn.
    EXPECT_NE(LastError().find(c.reason), std::string::npos) << c.what << ": " << LastError();
    EXPECT_EQ(api().GetCounterA(port_), -1) << c.what;
    EXPECT_EQ(api().GetMediaColorOffset(port_), -1) << c.what;
    // A failed text query must leave the caller's buffer alone, so it starts with a text that no
    // reply contains.
    char buffer[4096] = "untouched";
    EXPECT_EQ(api().GetFirmwVersion(port_, buffer), -1) << c.what;
    EXPECT_STREQ(buffer, "untouched") << c.what;
    // Writes read no reply: a malformed reply does not concern them.
    EXPECT_EQ(api().SetClearCounterA(port_), c.writes_fail ? 0 : 1) << c.what;
    // The two writes report failure differently, SetClearCounterA with 0 and SetCutterMode with
    // -1, so one common test for failure does not fit both.
    EXPECT_EQ(api().SetCutterMode(port_, 1), c.writes_fail ? -1 : 1) << c.what;
  }
}

TEST_F(SimTest, FailAfterCountsDownAcrossExchanges) {
  // The count goes 3, 2, 1, 0: the two counter queries and the head of the mode use it up, and the
  // exchange that finds 0 fails. Reading the state with PortValue is no exchange and takes nothing
  // from it.
  EditPort(kPort, {{"faults", {{"fail_after", 3}}}});
  EXPECT_EQ(api().GetCounterA(port_), 312);
  EXPECT_EQ(PortValue(kPort, "/faults/fail_after"), 2);
  EXPECT_EQ(api().GetCounterB(port_), 97);
  // The mode's head is the third exchange, its value the fourth: the value fails.
  EXPECT_EQ(api().SetRetentionMode(port_, 5), 0);
  // The head alone got through, so the mode has to keep its default of 0 and not become 5.
  EXPECT_EQ(PortValue(kPort, "/retention_mode"), 0);
  EXPECT_EQ(api().GetCounterA(port_), -1);
  // Failed exchanges do not take the count below 0.
  EXPECT_EQ(PortValue(kPort, "/faults/fail_after"), 0);
}

TEST_F(SimTest, ADelayUpToTheTimeoutOnlySlowsTheReply) {
  struct Case {
    int delay_ms;
    int timeout_ms;
    bool answered;
  };
  // 200 ms against a timeout of 200 is still answered and 201 is not: the limit itself counts as
  // in time.
  const Case cases[] = {{150, 5000, true}, {200, 200, true}, {201, 200, false}};
  for (const Case& c : cases) {
    // Each case sets both values, so nothing carries over from the one before and the file need
    // not be removed.
    EditPort(kPort, {{"faults", {{"delay_ms", c.delay_ms}, {"timeout_ms", c.timeout_ms}}}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(api().GetStatus(port_), c.answered ? 0x00010001 : StatusInvalid) << c.delay_ms << ": " << LastError();
    // Either way the reply, or its absence, waits the shorter of the two.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(std::min(c.delay_ms, c.timeout_ms) - 10))
        << c.delay_ms;
  }
  // This reads the latest error, so the unanswered case has to stay last in the table.
  EXPECT_NE(LastError().find("no reply within 200 ms (faults.delay_ms is 201)"), std::string::npos) << LastError();
}

TEST_F(SimTest, ABrokenStateFileFailsEveryExchangeAndStaysAsItWas) {
  struct Case {
    const char* content;
    const char* reason;
  };
  const Case cases[] = {
      {"{ \"ports\": {", "not valid JSON"},
      {"[1, 2]", "must hold a JSON object"},
      {"{\"ports\": 5}", "ports must be an object"},
      {"{\"ports\": {\"USB001\": {\"numbers\": {\"CA\": \"many\"}}}}", "numbers/CA must be an integer"},
      {"{\"ports\": {\"USB001\": {\"numbers\": 7}}}", "numbers must be an object"},
      {"{\"ports\": {\"USB001\": {\"faults\": {\"delay_ms\": -1}}}}", "delay_ms must be an integer from 0"},
      {"{\"ports\": {\"USB001\": {\"color_offset\": [1, 2, 300, 4]}}}", "color_offset must be"},
      {"{\"ports\": {\"USB001\": {\"texts\": {\"FVER\": {\"hex\": \"zz\"}}}}}", "texts/FVER must be a string, or"},
      {"{\"ports\": {\"USB001\": {\"texts\": {\"FVER\": {\"hex\": \"abc\"}}}}}", "texts/FVER must be a string, or"},
      {"{\"ports\": {\"USB001\": {\"rfid_reserve_data\": [{\"text\": \"a\"}]}}}", "rfid_reserve_data must be"},
      {"{\"ports\": {\n  \"USB001\": {\"status\": 0,}}}", "not valid JSON (at line 2, column 26)"},
      {"{\"ports\": {\"USB001\": {\"texts\": {\"FVER\": \"\xe9\"}}}}", "not valid JSON"},
  };
  for (const Case& c : cases) {
    WriteText(state_, c.content);
    EXPECT_EQ(api().GetStatus(port_), StatusInvalid) << c.content;
    EXPECT_NE(LastError().find(c.reason), std::string::npos) << c.content << ": " << LastError();
    // The message has to name the file, since whoever reads it must know which one to mend.
    EXPECT_NE(LastError().find(state_), std::string::npos) << LastError();
    // One line of its own words: no text of the JSON library.
    EXPECT_EQ(LastError().find("json.exception"), std::string::npos) << LastError();
    EXPECT_EQ(LastError().find('\n'), std::string::npos) << LastError();
    EXPECT_NE(LastError().find("zirori sim reset"), std::string::npos) << LastError();
    EXPECT_EQ(api().SetClearCounterA(port_), 0) << c.content;
    // The content is compared whole: one slip in a file edited by hand must not cause it to be
    // replaced by defaults.
    EXPECT_EQ(ReadText(state_), c.content);
  }
}

TEST_F(SimTest, AResetMendsABrokenStateFileAndSaysSo) {
  struct Case {
    const char* content;
    const char* notice;  // empty: the port alone was broken, the file is kept
  };
  // The first text has 12 characters, so column 13 is the point just past its end, where more was
  // expected. The third parses, and only the port under test has a wrong value, so the reset can
  // replace that port and leave OTHER in place.
  const Case cases[] = {
      {"{ \"ports\": {", "is not valid JSON (at line 1, column 13): it is replaced by a new state file"},
      {"[1, 2]", "must hold a JSON object: it is replaced"},
      {"{\"ports\": {\"USB001\": {\"numbers\": 7}, \"OTHER\": {\"status\": 5}}}", ""},
  };
  for (const Case& c : cases) {
    WriteText(state_, c.content);
    // Starts at a value that is not success, so the reset has to set it.
    int32_t ok = -1;
    const std::string text = Loaded().control("reset", kPort, nullptr, &ok);
    ASSERT_EQ(ok, 1) << c.content << ": " << text;
    // The reset answers with the port's new state as JSON; the checks at the end of the loop see
    // that the file and an ordinary query agree with it.
    EXPECT_EQ(Json::parse(text)["numbers"]["CA"], 312) << c.content;
    const std::string notice = LastNotice();
    if (*c.notice != 0) {
      EXPECT_NE(notice.find("the state file " + state_), std::string::npos) << notice;
      EXPECT_NE(notice.find(c.notice), std::string::npos) << notice;
      EXPECT_EQ(notice.find('\n'), std::string::npos) << notice;
    } else {
      EXPECT_EQ(notice, "") << c.content;
      EXPECT_EQ(PortValue("OTHER", "/status"), 5);  // the other ports stay
    }
    EXPECT_EQ(PortValue(kPort, "/numbers/CA"), 312) << c.content;
    EXPECT_EQ(api().GetCounterA(port_), 312) << c.content << ": " << LastError();
  }
}

TEST_F(SimTest, UnknownAndMalformedCommandsFailAndChangeNothing) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // A valid counter clear is a head announcing 4 bytes, then two letters, CR and a zero byte. The
  // payloads are built with an explicit size because a plain literal would end at that zero. Most
  // cases are otherwise well formed: the one of 5 bytes agrees with its own head but not with the
  // command, and "0000x099" has the right size with one wrong character.
  const Case writes[] = {
      {"an unknown name", Block("PMNT_WTSOMETHING", -1)},
      {"a query sent as a write", Block("PSTATUS", -1)},
      {"no ESC in front", "PMNT_WTCOUNTER_CLEAR"},
      {"letters in the length field", Block("PTBL_CL", -1).substr(0, 24) + "0000000X"},
      {"an unknown counter", Block("PMNT_WTCOUNTER_CLEAR", 4) + std::string("CX\r\0", 4)},
      {"a counter clear without CR", Block("PMNT_WTCOUNTER_CLEAR", 4) + std::string("CA\n\0", 4)},
      {"a wrong payload size", Block("PMNT_WTCOUNTER_CLEAR", 5) + std::string("CA\r\0\0", 5)},
      {"more bytes than announced", Block("PMNT_WTCOUNTERP_SET", 8) + "000000099"},
      {"a value that is not digits", Block("PMNT_WTCOUNTERP_SET", 8) + "0000x099"},
  };
  // The writes follow one another on the same port without a reset, so a refused one must not
  // leave anything behind that the next could complete.
  for (const Case& c : writes) EXPECT_EQ(Write(c.bytes), 0) << c.what;
  EXPECT_EQ(PortValue(kPort, "/numbers/CA"), 312);
  EXPECT_EQ(PortValue(kPort, "/numbers/CP"), 0);

  // The mirror of the table above: here the block must hold the whole query, so the reserve-data
  // head that announces 8 bytes and brings none fails at once instead of waiting for them.
  const Case queries[] = {
      {"an unknown name", Block("PINFO  NOTHING", -1)},
      {"a write sent as a query", Block("PTBL_CL", 0)},
      {"a payload the length field does not announce", Block("PINFO  FVER", -1) + "x"},
      {"a reserve-data query without its number", Block("PINFO  RFID_RESV_DATA", 8)},
      {"a block shorter than its header", "\x1BPSTATUS"},
  };
  for (const Case& c : queries) {
    std::string payload;
    EXPECT_EQ(Query(c.bytes, &payload), -1) << c.what;
  }
  // After all that, commands in pieces work as ever.
  ASSERT_EQ(Write(Block("PMNT_WTCOUNTERP_SET", 8)), 1);
  ASSERT_EQ(Write("00000042"), 1);
  EXPECT_EQ(PortValue(kPort, "/numbers/CP"), 42);
  // A query abandons a write left half sent.
  ASSERT_EQ(Write(Block("PMNT_WTCOUNTERP_SET", 8)), 1);
  std::string payload;
  // 9 is the full size of ZR-1.20.3 as sent, where the library's GetFirmwVersion gives 8 for the
  // same text.
  ASSERT_EQ(Query(Block("PINFO  FVER", -1), &payload), 9);
  // With the head forgotten these digits are no command of their own, so they fail and the counter
  // stays at 42.
  EXPECT_EQ(Write("00000007"), 0);
  EXPECT_EQ(PortValue(kPort, "/numbers/CP"), 42);
  // So does a new head, which starts the next command; a payload that
  // begins with ESC but no head is still the payload.
  ASSERT_EQ(Write(Block("PMNT_WTCOUNTERP_SET", 8)), 1);
  ASSERT_EQ(Write(Block("PMNT_WTCOUNTERP_SET", 8)), 1);
  ASSERT_EQ(Write("00000009"), 1);
  EXPECT_EQ(PortValue(kPort, "/numbers/CP"), 9);
  ASSERT_EQ(Write(Block("PTBL_WTCTRLD_UPDATE_QN", 4)), 1);
  // Exactly the 4 bytes announced; they begin with ESC but are far too short for a 32-byte head.
  ASSERT_EQ(Write("\x1B\x01\x02\x03"), 1);
  EXPECT_EQ(PortValue(kPort, "/color_table/checksum"), Crc32Text("\x1B\x01\x02\x03"));
  // and so is data that begins like a command, sent right behind its size.
  const std::string image = Block("PSTATUS", -1);
  ASSERT_EQ(Write(Block("PFW_UPDFLASH_PROGRAM", static_cast<int64_t>(image.size()))), 1);
  ASSERT_EQ(Write(image), 1);
  EXPECT_EQ(PortValue(kPort, "/firmware_image/checksum"), Crc32Text(image));
}

TEST_F(SimTest, NoCallMakesTheModuleReachOutsideItsBuffers) {
  const ZiRoriMonitorIoControl entry = Loaded().entry;
  const PortName port = Wide(kPort);
  const std::string status = Block("PSTATUS", -1);
  const auto* in = status.data();
  const auto in_len = static_cast<uint32_t>(status.size());
  std::array<unsigned char, 64> reply;
  // A value that the calls below do not give, so a count of 0 shows that the module wrote it.
  uint32_t count = 99;

  // "00000001" and "0": nine bytes. A capacity of eight cannot take them.
  reply.fill(0xAA);
  EXPECT_EQ(entry(port.c_str(), ZIRORI_QUERY_CONTROL_CODE, in, in_len, reply.data(), 8, &count), 0);
  EXPECT_EQ(count, 0u);
  // A reply that does not fit is not written in part: the fill pattern must survive in the whole
  // array.
  for (unsigned char byte : reply) EXPECT_EQ(byte, 0xAA);
  // Nine is an exact fit. No room is needed for a terminator and none is written, as the untouched
  // byte behind the reply shows.
  EXPECT_EQ(entry(port.c_str(), ZIRORI_QUERY_CONTROL_CODE, in, in_len, reply.data(), 9, &count), 1);
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply.data()), 9), "000000010");
  EXPECT_EQ(reply[9], 0xAA);

  struct Case {
    const char* what;
    std::function<int32_t()> call;
  };
  // None of the 32 elements is a terminator, so a search for the end of the name without a bound
  // would run past the array.
  std::array<ZiRoriPortChar, 32> unterminated;
  unterminated.fill(u'A');
  // Each call spoils one argument and keeps the others usable, so the 0 can be put down to that
  // argument. The lambdas capture by reference and run within this scope.
  const Case cases[] = {
      {"no reply buffer", [&] { return entry(port.c_str(), ZIRORI_QUERY_CONTROL_CODE, in, in_len, nullptr, 64, &count); }},
      {"no count", [&] { return entry(port.c_str(), ZIRORI_QUERY_CONTROL_CODE, in, in_len, reply.data(), 64, nullptr); }},
      {"no bytes behind a length", [&] { return entry(port.c_str(), ZIRORI_WRITE_CONTROL_CODE, nullptr, 32, nullptr, 0, &count); }},
      {"no port", [&] { return entry(nullptr, ZIRORI_QUERY_CONTROL_CODE, in, in_len, reply.data(), 64, &count); }},
      {"a port name without terminator",
       [&] { return entry(unterminated.data(), ZIRORI_QUERY_CONTROL_CODE, in, in_len, reply.data(), 64, &count); }},
      {"an unknown control code", [&] { return entry(port.c_str(), 0x1234, in, in_len, reply.data(), 64, &count); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), 0) << c.what;

  // A firmware upload announced at the largest size waits for its data; a
  // piece beyond what it announced fails without being applied.
  ASSERT_EQ(Write(Block("PFW_UPDFLASH_PROGRAM", 4)), 1);
  // The head announced 4 bytes and 5 arrive. The size checked next stays 0, so not even the first
  // 4 were stored.
  EXPECT_EQ(Write("12345"), 0);
  EXPECT_EQ(PortValue(kPort, "/firmware_image/size"), 0);
}

}  // namespace
}  // namespace zirori::e2e
