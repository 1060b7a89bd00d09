// Numeric queries: their blocks, each member's reading rule, and failures.
#include <functional>

#include "support/harness.h"

namespace zirori::test {
namespace {

using NumericFn = int32_t(ZIRORI_CALL*)(PortHandle);

// One row of the tables that the sweep tests walk. host::Api holds function pointers, so fn points
// to a data member and has to be dereferenced before the call, as in (api().*fn)(port_).
struct Member {
  const char* name;
  NumericFn host::Api::*fn;
  const char* command;  // name and length field, as sent after ESC
};

// Each command is a 23-character name padded with spaces, then an 8-character field, so 31 bytes
// follow ESC and the block is 32 bytes long. The padding is part of what is compared, so a new row
// must keep both widths. GetMediaCounter and GetMediaCounter_R share one command and differ only
// in how they treat the number; GetMediaIdSetInfo alone fills the field with zeros instead of
// spaces.
const Member kMembers[] = {
    {"GetPQTY", &host::Api::GetPQTY, "PINFO  PQTY            " "        "},
    {"GetCounterL", &host::Api::GetCounterL, "PMNT_RDCOUNTER_LIFE    " "        "},
    {"GetCounterA", &host::Api::GetCounterA, "PMNT_RDCOUNTER_A       " "        "},
    {"GetCounterB", &host::Api::GetCounterB, "PMNT_RDCOUNTER_B       " "        "},
    {"GetCounterMatte", &host::Api::GetCounterMatte, "PMNT_RDCOUNTER_MATTE   " "        "},
    {"GetCounterM", &host::Api::GetCounterM, "PMNT_RDCOUNTER_M       " "        "},
    {"GetCounterP", &host::Api::GetCounterP, "PMNT_RDCOUNTER_P       " "        "},
    {"GetResolutionH", &host::Api::GetResolutionH, "PINFO  RESOLUTION_H    " "        "},
    {"GetResolutionV", &host::Api::GetResolutionV, "PINFO  RESOLUTION_V    " "        "},
    {"GetFreeBuffer", &host::Api::GetFreeBuffer, "PINFO  FREE_PBUFFER    " "        "},
    {"GetMediaCounter", &host::Api::GetMediaCounter, "PINFO  MQTY            " "        "},
    {"GetMediaCounter_R", &host::Api::GetMediaCounter_R, "PINFO  MQTY            " "        "},
    {"GetMediaIdSetInfo", &host::Api::GetMediaIdSetInfo, "PMNT_RDMEDIA_ID_SET    " "00000000"},
    {"GetInitialMediaCount", &host::Api::GetInitialMediaCount, "PINFO  MQTY_DEFAULT    " "        "},
    {"GetMediaColorOffset", &host::Api::GetMediaColorOffset, "PINFO  MCOLOR          " "        "},
};

class NumericTest : public LibraryTest {
 protected:
  // Queues nothing itself, so the script must already hold whatever answer the test needs. The
  // result of a call without a queued reply is ignored by the one test that makes it.
  int32_t Call(NumericFn host::Api::*fn) { return (api().*fn)(port_); }
  int32_t Read(NumericFn host::Api::*fn, const ByteString& payload) {
    // The reply must be queued before the call, because the query consumes it within that same
    // call.
    transport().QueueReply(payload);
    return Call(fn);
  }
};

TEST_F(NumericTest, EachMemberSendsItsBlockInOneQuery) {
  for (const Member& m : kMembers) {
    // Drops the calls recorded for the previous member, so that the count of one below belongs to
    // this member alone.
    transport().Reset();
    Call(m.fn);
    const auto calls = transport().Calls();
    ASSERT_EQ(calls.size(), 1u) << m.name;
    EXPECT_EQ(calls[0].code, 0x0022003Cu) << m.name;
    // The std::string is needed because two C strings cannot be joined with +.
    EXPECT_EQ(Sent(calls[0]), "\x1b" + std::string(m.command)) << m.name;
  }
}

// The tag must open the reply in exact case; the number after it may have leading spaces, a sign,
// leading zeros and trailing line ends. A missing tag, a missing number or one outside int32_t
// gives 0, but -1 for GetMediaIdSetInfo and GetInitialMediaCount, where 0 can be a real answer.
// "CMAT15" matches the CM tag of GetCounterM, yet "AT15" is no number, so the result is 0.
// "MDID4294967296" is 2^32, which would become 0 if merely cut to 32 bits.
TEST_F(NumericTest, EachMemberReadsTheNumberBehindItsOwnTag) {
  // The GetMediaCounter_R rows show that it subtracts 50 and stops at zero: 80 gives 30, 51 gives
  // 1, 50 gives 0, and -7 gives 0 where GetMediaCounter returns -7 unchanged.
  struct Case {
    NumericFn host::Api::*fn;
    ByteString payload;
    int32_t expected;
  } const cases[] = {
      {&host::Api::GetPQTY, "PQTY120", 120},
      {&host::Api::GetPQTY, "PQTY 42", 42},
      {&host::Api::GetPQTY, "PQTY-5", -5},
      {&host::Api::GetPQTY, "PQTY007\r\n", 7},
      {&host::Api::GetPQTY, "PQTY", 0},
      {&host::Api::GetPQTY, " PQTY1", 0},
      {&host::Api::GetPQTY, "pqty1", 0},
      {&host::Api::GetPQTY, "CA1", 0},
      {&host::Api::GetPQTY, "PQTY2147483647", 2147483647},
      {&host::Api::GetPQTY, "PQTY-2147483648", INT32_MIN},
      {&host::Api::GetPQTY, "PQTY2147483648", 0},
      {&host::Api::GetCounterL, "CL99", 99},
      {&host::Api::GetCounterA, "CA12", 12},
      {&host::Api::GetCounterB, "CB13", 13},
      {&host::Api::GetCounterMatte, "CMAT14", 14},
      {&host::Api::GetCounterM, "CM15", 15},
      {&host::Api::GetCounterM, "CMAT15", 0},
      {&host::Api::GetCounterP, "CP16", 16},
      {&host::Api::GetResolutionH, "RH300", 300},
      {&host::Api::GetResolutionV, "RV600", 600},
      {&host::Api::GetFreeBuffer, "FPB65536", 65536},
      {&host::Api::GetMediaCounter, "MQTY80", 80},
      {&host::Api::GetMediaCounter, "MQTY-7", -7},
      {&host::Api::GetMediaCounter_R, "MQTY80", 30},
      {&host::Api::GetMediaCounter_R, "MQTY51", 1},
      {&host::Api::GetMediaCounter_R, "MQTY50", 0},
      {&host::Api::GetMediaCounter_R, "MQTY-7", 0},
      {&host::Api::GetMediaCounter_R, "junk", 0},
      {&host::Api::GetMediaIdSetInfo, "MDID0", 0},
      {&host::Api::GetMediaIdSetInfo, "MDID7", 7},
      {&host::Api::GetMediaIdSetInfo, "MDID", -1},
      {&host::Api::GetMediaIdSetInfo, "MDIDX", -1},
      {&host::Api::GetMediaIdSetInfo, "MDID4294967296", -1},
      {&host::Api::GetInitialMediaCount, "MDEF250", 250},
      {&host::Api::GetInitialMediaCount, "", -1},
      {&host::Api::GetInitialMediaCount, "MQTY250", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.fn, c.payload), c.expected) << c.payload;
}

// The order of the reads matters: each short or empty reply follows a longer one, whose bytes
// would show up in the result if they were still read.
TEST_F(NumericTest, ReadsOnlyItsOwnReply) {
  EXPECT_EQ(Read(&host::Api::GetMediaIdSetInfo, "MDID7"), 7);
  // A leftover "MDID7" would give 7 here.
  EXPECT_EQ(Read(&host::Api::GetMediaIdSetInfo, ""), -1) << "an empty reply holds no number";
  EXPECT_EQ(Read(&host::Api::GetPQTY, "PQTY2000"), 2000);
  EXPECT_EQ(Read(&host::Api::GetPQTY, "PQTY1"), 1) << "not 1000, read with the tail of the earlier reply";
}

// Each byte counts as a signed value before the four are added up, so this is no plain big-endian
// read. 00 00 01 ff is 256 + (-1) = 255, 00 00 01 80 is 256 - 128 = 128, and ff ff ff ff is
// -(16777216 + 65536 + 256 + 1) = -16843009. Rows with a zero byte give their length explicitly,
// since a plain literal would end at the first NUL.
TEST_F(NumericTest, ColorOffsetAssemblesBytesTwoToFiveBigEndian) {
  struct Case {
    ByteString bytes;  // positions 2 to 5
    int32_t expected;
  } const cases[] = {
      {ByteString("\x00\x00\x00\x05", 4), 5},
      {"\x12\x34\x56\x78", 0x12345678},
      {ByteString("\x00\x00\x00\xff", 4), -1},
      {ByteString("\x00\x00\x01\xff", 4), 255},
      {ByteString("\x00\x00\x01\x80", 4), 128},
      {ByteString("\x00\x00\x80\x00", 4), -32768},
      {"\xff\xff\xff\xff", -16843009},
      {ByteString("\x80\x00\x00\x00", 4), INT32_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(&host::Api::GetMediaColorOffset, "\xff\x7f" + c.bytes), c.expected)
        << "the first two bytes are not examined";
  }
}

// The full reply comes first on purpose: if its bytes survived, "MC\x01" would give 0x01223344
// instead of 0x01000000. An empty reply gives 0, unlike a failed exchange, which gives -1.
TEST_F(NumericTest, ColorOffsetReadsPositionsItsReplyDoesNotReachAsZero) {
  EXPECT_EQ(Read(&host::Api::GetMediaColorOffset, "MC\x11\x22\x33\x44"), 0x11223344);
  EXPECT_EQ(Read(&host::Api::GetMediaColorOffset, "MC\x01"), 0x01000000);
  EXPECT_EQ(Read(&host::Api::GetMediaColorOffset, ""), 0);
}

TEST_F(NumericTest, EveryMemberGivesMinusOneWhenTheExchangeFails) {
  for (const Member& m : kMembers) {
    // A good reply goes first, so that a member which ignored the failure and read old bytes could
    // be told apart: GetMediaIdSetInfo would return 7.
    Read(m.fn, "MDID7");
    transport().QueueFailure();
    EXPECT_EQ(Call(m.fn), -1) << m.name;
    // Clears the two exchanges above, so that the zero count below speaks for the unregistered
    // handle only.
    transport().Reset();
    // Handles count from one and the registry takes ten names, so adding 100 to a handle lands
    // beyond every slot.
    EXPECT_EQ((api().*m.fn)(port_ + 100), -1) << m.name << " on an unregistered handle";
    EXPECT_EQ(transport().CallCount(), 0u) << m.name;
  }
}

}  // namespace
}  // namespace zirori::test
