// GetStatus: its block, its table, and how it reads replies.
#include <cstring>

#include "support/harness.h"

namespace zirori::test {
namespace {

class StatusTest : public LibraryTest {
 protected:
  // Queues the reply first, since GetStatus takes it during the call. The exchanges are not reset,
  // so tests that inspect Calls() either run on a fresh script or reset it themselves.
  int32_t StatusFor(const ByteString& payload) {
    transport().QueueReply(payload);
    return api().GetStatus(port_);
  }
};

TEST_F(StatusTest, SendsOneThirtyTwoByteBlock) {
  transport().QueueReply("0");
  api().GetStatus(port_);
  const auto calls = transport().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, 0x0022003Cu);
  // ESC, the 7 characters of PSTATUS and 24 spaces make the 32 bytes.
  EXPECT_EQ(Sent(calls[0]), "\x1bPSTATUS" + std::string(24, ' '));
  EXPECT_EQ(calls[0].capacity, 4096u);
  // Index 32 is one past the sent bytes, so it is read through the recorded address and not from
  // the captured copy.
  EXPECT_EQ(static_cast<const char*>(calls[0].sent_address)[32], '\0')
      << "the formatting's terminator stays in the command buffer, unsent";
}

TEST_F(StatusTest, TheTerminatorFollowsTheBlockAfterALongerOne) {
  // Blocks of 40 and 36 bytes leave bytes of their own behind offset 32 unless each block brings its terminator.
  struct Case {
    const char* what;
    // A plain function pointer is enough, because the lambdas below capture nothing.
    int32_t (*longer)(const host::Api&, PortHandle);
  } const cases[] = {
      {"after a counter clear", [](const host::Api& a, PortHandle p) { return a.SetClearCounterA(p); }},
      {"after an RFID reserve read", [](const host::Api& a, PortHandle p) {
         char text[4096];
         // The eight digits of the number start at offset 32 of that block, so without a
         // terminator of its own the status block would be followed by '1'.
         return a.GetRfidReserveData(p, text, 12345678);
       }},
  };
  for (const Case& c : cases) {
    transport().Reset();
    c.longer(api(), port_);
    transport().QueueReply("0");
    EXPECT_EQ(api().GetStatus(port_), 0x00010001) << c.what;
    const auto calls = transport().Calls();
    ASSERT_EQ(calls.size(), 2u) << c.what;
    // Guards the premise: if the first block were no longer than 32 bytes, the check of the
    // terminator would prove nothing.
    ASSERT_GT(calls[0].sent_length, 32u) << c.what;
    EXPECT_EQ(calls[1].sent_address, calls[0].sent_address) << c.what << ": both come from the command buffer";
    EXPECT_EQ(Sent(calls[1]), "\x1bPSTATUS" + std::string(24, ' ')) << c.what;
    EXPECT_EQ(static_cast<const char*>(calls[1].sent_address)[32], '\0') << c.what;
  }
}

// Bare numbers and FU numbers are separate sets. In each code the upper half is shared by a group
// of rows and the lower half is a single bit, which does not follow numeric order: 2610 comes
// after 2800.
TEST_F(StatusTest, MapsEveryKnownNumberThroughTheTable) {
  struct Row {
    const char* payload;
    int32_t code;
  } const rows[] = {
      {"0", 0x00010001},    {"1", 0x00010002},    {"2", 0x00010004},    {"1100", 0x00010008},
      {"1200", 0x00010010}, {"500", 0x00010020},  {"510", 0x00010040},  {"1000", 0x00020001},
      {"1300", 0x00020002}, {"1400", 0x00020004}, {"1500", 0x00020008}, {"1600", 0x00020010},
      {"1010", 0x00020020}, {"2000", 0x00040001}, {"2100", 0x00040002}, {"2200", 0x00040004},
      {"2300", 0x00040008}, {"2400", 0x00040010}, {"2500", 0x00040020}, {"2600", 0x00040040},
      {"2700", 0x00040080}, {"2800", 0x00040100}, {"2610", 0x00040200}, {"3000", 0x00080001},
      {"FU1", 0x00100001},  {"FU2", 0x00100002},  {"FU3", 0x00100004},  {"FU101", 0x00100008},
      {"FU200", 0x00100010}, {"FU300", 0x00100020},
  };
  for (const Row& row : rows) EXPECT_EQ(StatusFor(row.payload), row.code) << row.payload;
}

// Leading white space, a plus sign and zeros are skipped, also between FU and its digits, and text
// behind the number is ignored. A NUL ends the text, so "2", NUL, "500" reads as 2 and not 2500.
// That literal is split because "\0500" would be taken as an octal escape.
TEST_F(StatusTest, ReadsTheNumberTheWayThePrinterMayWriteIt) {
  struct Case {
    ByteString payload;
    int32_t code;
  } const cases[] = {
      {" 1200", 0x00010010},      {"+1200", 0x00010010},  {"01200", 0x00010010},
      {"\t\r\n1200", 0x00010010}, {"1000\r", 0x00020001}, {"1000 READY", 0x00020001},
      {"FU 3", 0x00100004},       {"FU+3", 0x00100004},   {"FU003\r\n", 0x00100004},
      {ByteString("2\0" "500", 5), 0x00010004},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusFor(c.payload), c.code) << c.payload;
}

// Numbers known in one set are invalid in the other: 101 exists only behind FU, and 1100 only
// without it. 4294967296 is 2^32 and FU4294967297 is one more; cut to 32 bits they would pass as
// the known 0 and FU1.
TEST_F(StatusTest, EverythingElseIsInvalid) {
  const ByteString payloads[] = {
      "101",  "FU1100", "FU0",  "1700", "3100", "-1",  "-2000", "FU",  "FUX1", "FU-1", "fu1",  "F1",
      "READY", "",      " ",    "+",    "- 1",  "FU ", "4294967296", "FU4294967297", "99999999999999999999",
      ByteString("\0" "1200", 5),
  };
  for (const ByteString& payload : payloads) EXPECT_EQ(StatusFor(payload), StatusInvalid) << payload;
}

TEST_F(StatusTest, FailedExchangeIsInvalid) {
  // Leaves a valid status behind, which the failed calls must not return.
  StatusFor("1000");
  // The failing exchange still delivers a well-formed reply, the length 00000004 and the text
  // 1000. The result of the exchange must decide, not the bytes that arrived.
  transport().Queue(0, "000000041000", 12, SCRIPT_REPORT_WRITTEN);
  EXPECT_EQ(api().GetStatus(port_), StatusInvalid);
  EXPECT_EQ(api().GetStatus(port_ + 100), StatusInvalid) << "an unregistered handle";
}

TEST_F(StatusTest, ReadsOnlyItsOwnReply) {
  EXPECT_EQ(StatusFor("2000"), 0x00040001);
  EXPECT_EQ(StatusFor("1"), 0x00010002) << "not 1000, read with the tail of the earlier reply";
  EXPECT_EQ(StatusFor("2610"), 0x00040200);
  // The preceding reply was 2610, so reading leftovers would give 0x00040200.
  EXPECT_EQ(StatusFor(""), StatusInvalid) << "an empty reply holds no number";
}

TEST_F(StatusTest, LegacyNameGivesTheSameStatus) {
  transport().QueueReply("FU200");
  EXPECT_EQ(api().KtGetStatus(port_), 0x00100010);
}

}  // namespace
}  // namespace zirori::test
