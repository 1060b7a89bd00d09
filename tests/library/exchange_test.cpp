// The three raw exchanges: what reaches the transport, and what comes back.
#include <cstring>

#include "support/harness.h"

namespace zirori::test {
namespace {

using ExchangeTest = LibraryTest;

TEST_F(ExchangeTest, SetCommandHandsTheBytesOverAndPassesTheResultOn) {
  transport().Queue(7, nullptr, 0, 0);
  // The literal is split because \x1b would otherwise take A, B and C as further hex digits. The
  // length of 6 carries the NUL in the middle through.
  EXPECT_EQ(api().SetCommand(port_, "\x1b" "ABC\0D", 6), 7) << "a result of 7 stays 7";
  // The one queued answer is used up, so this 1 is the double's fallback result.
  EXPECT_EQ(api().SetCommand(port_, "", 0), 1) << "an empty write still calls the transport";
  const auto calls = transport().Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].code, 0x00220038u);
  EXPECT_EQ(Sent(calls[0]), ByteString("\x1b" "ABC\0D", 6));
  EXPECT_FALSE(calls[0].reply_buffer_given);
  EXPECT_EQ(calls[0].capacity, 0u);
  EXPECT_EQ(calls[0].count_at_call, 6u) << "the scratch count holds the number of bytes";
  EXPECT_EQ(calls[1].sent_length, 0u);
}

TEST_F(ExchangeTest, KtGetCommandStoresTheReplyAndTerminatesIt) {
  char reply[16];
  // The fill shows how far the reply was written: five bytes, a NUL at index 5, and index 6
  // untouched.
  std::memset(reply, 'x', sizeof reply);
  uint32_t count = 99;
  transport().Queue(7, "hello", 5, SCRIPT_REPORT_WRITTEN);
  EXPECT_EQ(api().KtGetCommand(port_, "Q", 1, reply, 10, &count), 7);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(std::string(reply, 6), std::string("hello\0", 6));
  EXPECT_EQ(reply[6], 'x');
  const auto calls = transport().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, 0x0022003Cu);
  EXPECT_EQ(calls[0].count_at_call, 0u) << "the count is cleared before the call";
  EXPECT_EQ(calls[0].capacity, 10u);
  EXPECT_TRUE(calls[0].reply_buffer_given);
}

// The capacity does not include the terminator: with 4, the NUL lands at index 4, so the caller's
// buffer needs one byte more than the capacity it states. The count is held to the capacity, so a
// claimed 1000 becomes 4 and cannot move the NUL further out.
TEST_F(ExchangeTest, KtGetCommandNeverTerminatesPastTheCapacity) {
  struct Case {
    const char* what;
    uint32_t reported;
  } const cases[] = {{"a reply that fills the capacity", 4}, {"a transport that claims more", 1000}};
  for (const Case& c : cases) {
    char reply[8];
    std::memset(reply, 'x', sizeof reply);
    uint32_t count = 0;
    transport().Queue(1, "abcdefgh", 8, c.reported);
    EXPECT_EQ(api().KtGetCommand(port_, "Q", 1, reply, 4, &count), 1) << c.what;
    EXPECT_EQ(count, 4u) << c.what;
    EXPECT_EQ(std::string(reply, 6), std::string("abcd\0x", 6)) << c.what;
  }
}

TEST_F(ExchangeTest, KtGetCommandFailureLeavesAnEmptyTerminatedReply) {
  char reply[4] = {'x', 'x', 'x', 'x'};
  uint32_t count = 5;
  transport().QueueFailure();
  EXPECT_EQ(api().KtGetCommand(port_, "Q", 1, reply, 3, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(reply[0], '\0');
  EXPECT_EQ(reply[1], 'x');
}

TEST_F(ExchangeTest, GetCommandExCopiesThePayloadWithoutTerminator) {
  char payload[16];
  std::memset(payload, 'x', sizeof payload);
  // The first 8 bytes give the length, 5, and the five bytes after them are the payload, NUL
  // included; the rest is ignored.
  transport().QueueRaw(ByteString("00000005ab\0de-trailing", 23));
  EXPECT_EQ(api().GetCommandEX(port_, "Q", 1, payload, sizeof payload), 5);
  EXPECT_EQ(std::string(payload, 7), std::string("ab\0dexx", 7));
  const auto calls = transport().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, 0x0022003Cu);
  // The transport is offered 4096 bytes, not the caller's 16, since the length field arrives ahead
  // of the payload.
  EXPECT_EQ(calls[0].capacity, 4096u);
}

// Parsing covers just the first 8 bytes. Leading whitespace and a plus sign are skipped and the
// number ends at the first byte that is no digit, so 0012abcd reads as 12 and the payload starts
// after the d. An empty reply or one without digits gives 0, not an error.
TEST_F(ExchangeTest, GetCommandExReadsTheLengthFieldAsDecimalText) {
  struct Case {
    ByteString reply;
    int32_t expected;
  } const cases[] = {
      {"      12abcdefghijkl", 12},
      {"0012abcd" + ByteString(12, 'p'), 12},
      {" \t+00003xyz", 3},
      {ByteString("4\0\0\0\0\0\0\0wxyz", 12), 4},
      {"00000000", 0},
      {"", 0},
      {"00", 0},
      {"no-digit", 0},
      {"-0000000", 0},
  };
  for (const Case& c : cases) {
    char payload[64];
    std::memset(payload, 'x', sizeof payload);
    transport().QueueRaw(c.reply);
    EXPECT_EQ(api().GetCommandEX(port_, "Q", 1, payload, sizeof payload), c.expected) << c.reply;
    EXPECT_EQ(payload[c.expected], 'x') << c.reply;
  }
}

// The 4089 case has a capacity of 8192, so the caller's buffer is not what refuses it: 8 + 4088
// bytes already fill the 4096 offered to the transport. In the last case the reply has 7 bytes,
// fewer than the length field itself, yet reads as 1.
TEST_F(ExchangeTest, GetCommandExRefusesLengthsThatDoNotMatchTheReply) {
  struct Case {
    const char* what;
    ByteString reply;
    uint32_t capacity;
  } const cases[] = {
      {"negative", "-0000002ab", 64},
      {"more than arrived", "00000005abcd", 64},
      {"more than the capacity", "00000005abcde", 4},
      {"beyond a payload's limit", "00004089" + ByteString(4088, 'p'), 8192},
      {"a length but no payload", "0000001", 64},
  };
  for (const Case& c : cases) {
    std::vector<char> payload(c.capacity + 1, 'x');
    transport().QueueRaw(c.reply);
    EXPECT_EQ(api().GetCommandEX(port_, "Q", 1, payload.data(), c.capacity), -1) << c.what;
    EXPECT_EQ(payload[0], 'x') << c.what << ": nothing is copied";
  }
}

// With the 8-byte length field, 4088 bytes fill the 4096-byte capacity exactly.
TEST_F(ExchangeTest, GetCommandExAcceptsTheLargestPayload) {
  std::vector<char> payload(4088);
  transport().QueueReply(ByteString(4088, 'p'));
  EXPECT_EQ(api().GetCommandEX(port_, "Q", 1, payload.data(), 4088), 4088);
  EXPECT_EQ(payload[4087], 'p');
}

TEST_F(ExchangeTest, GetCommandExFailureLeavesThePayloadBuffer) {
  char payload[4] = {'x', 'x', 'x', 'x'};
  // The reply is well formed, so it is the result of 0 that has to cause the -1.
  transport().Queue(0, "00000002ab", 10, SCRIPT_REPORT_WRITTEN);
  EXPECT_EQ(api().GetCommandEX(port_, "Q", 1, payload, sizeof payload), -1);
  EXPECT_EQ(payload[0], 'x');
}

// KtGetCommand clears the count and terminates the reply even when no transport is called, while
// GetCommandEX returns -1 and leaves its buffer alone.
TEST_F(ExchangeTest, UnregisteredHandlesReachNoTransport) {
  for (const PortHandle bad : {0, -1, port_ + 100, 11, INT32_MIN}) {
    char reply[4] = {'x', 'x', 'x', 'x'};
    uint32_t count = 9;
    EXPECT_EQ(api().SetCommand(bad, "a", 1), 0) << bad;
    EXPECT_EQ(api().KtGetCommand(bad, "a", 1, reply, 3, &count), 0) << bad;
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(reply[0], '\0');
    // Refilled because KtGetCommand has just put a NUL here.
    reply[0] = 'x';
    EXPECT_EQ(api().GetCommandEX(bad, "a", 1, reply, 3), -1) << bad;
    EXPECT_EQ(reply[0], 'x');
  }
  EXPECT_EQ(transport().CallCount(), 0u);
}

TEST_F(ExchangeTest, LegacyNamesAreTheSameEntries) {
  // Equal addresses show that the Kt names are aliases, not wrappers that could come to behave
  // differently.
  EXPECT_EQ(reinterpret_cast<void*>(api().KtSetCommand), reinterpret_cast<void*>(api().SetCommand));
  EXPECT_EQ(reinterpret_cast<void*>(api().KtGetCommandEX), reinterpret_cast<void*>(api().GetCommandEX));
  EXPECT_EQ(reinterpret_cast<void*>(api().KtInitialize), reinterpret_cast<void*>(api().PortInitialize));
  EXPECT_EQ(reinterpret_cast<void*>(api().KtGetStatus), reinterpret_cast<void*>(api().GetStatus));
}

}  // namespace
}  // namespace zirori::test
