// Uploads: head, size and the caller's data, each a write exchange.
#include <vector>

#include "support/harness.h"

namespace zirori::test {
namespace {

using UploadFn = int32_t(ZIRORI_CALL*)(PortHandle, const void*, int32_t);

// The two complete heads are ESC and a 23-character name, 24 bytes in all.
const ByteString kFirmwareHead = "\x1bPFW_UPDFLASH_PROGRAM   ";
const ByteString kColorTableHead = "\x1bPTBL_WTCTRLD_UPDATE_QN ";
// The version upload sends its head in two pieces, this one of 8 bytes and kVersionWord of 16,
// which together are as long as the other heads.
const ByteString kVersionHead = "\x1bPTBL_WT";
const ByteString kVersionWord = "Version         ";

class UploadTest : public LibraryTest {
 protected:
  // Runs an upload of `pieces` exchanges, each succeeding; the last answers 7.
  int32_t Upload(UploadFn host::Api::*fn, const std::vector<unsigned char>& data, int32_t size, int pieces) {
    transport().Reset();
    // All pieces but the last answer 1, so a returned 7 shows that the result is that of the final
    // exchange. The fallback would also answer surplus exchanges, which is why callers check the
    // call count as well.
    for (int i = 1; i < pieces; ++i) transport().Queue(1, nullptr, 0, 0);
    transport().SetFallback(7);
    return (api().*fn)(port_, data.data(), size);
  }
};

TEST_F(UploadTest, FirmwareAndColorTableSendHeadSizeAndData) {
  struct Case {
    UploadFn host::Api::*fn;
    ByteString head;
    int32_t size;
    ByteString size_field;
  } const cases[] = {
      {&host::Api::SetFirmwDataWrite, kFirmwareHead, 0, "00000000"},
      {&host::Api::SetFirmwDataWrite, kFirmwareHead, 300, "00000300"},
      {&host::Api::SetColorDataWrite, kColorTableHead, 1048576, "01048576"},
  };
  for (const Case& c : cases) {
    // The extra byte gives the vector real storage even for size 0, so the address compared below
    // is a usable one.
    std::vector<unsigned char> data(static_cast<std::size_t>(c.size) + 1, 0xA5);
    transport().Reset();
    transport().Queue(1, nullptr, 0, 0);
    transport().Queue(1, nullptr, 0, 0);
    // A different answer for the third exchange shows that its result, and not that of the head or
    // the size, is returned.
    transport().Queue(7, nullptr, 0, 0);
    EXPECT_EQ((api().*c.fn)(port_, data.data(), c.size), 7) << c.head;
    const auto calls = transport().Calls();
    ASSERT_EQ(calls.size(), 3u) << c.head;
    EXPECT_EQ(Sent(calls[0]), c.head);
    EXPECT_EQ(Sent(calls[1]), c.size_field);
    EXPECT_EQ(calls[2].sent_address, data.data()) << "the caller's own buffer, not a copy";
    EXPECT_EQ(calls[2].sent_length, static_cast<uint32_t>(c.size)) << "in one exchange";
    // Uploads use this code for each piece, whereas the queries use 0x0022003C.
    for (const ScriptCall& call : calls) EXPECT_EQ(call.code, 0x00220038u);
  }
}

// The announced size is rounded up to a multiple of 16 and the difference is sent as zeros: 20
// becomes 32 with 12 zero bytes. Sizes 0, 16 and 32 need none, so the fifth exchange is left out,
// while an empty data piece still goes out for size 0.
TEST_F(UploadTest, VersionBlockIsPaddedWithZerosWithoutReadingPastTheCaller) {
  struct Case {
    int32_t size;
    ByteString size_field;
    std::size_t padding;  // zero bytes sent as a last piece of their own
  } const cases[] = {
      {0, "00000000", 0}, {1, "00000016", 15}, {15, "00000016", 1},
      {16, "00000016", 0}, {20, "00000032", 12}, {32, "00000032", 0}, {100, "00000112", 12},
  };
  for (const Case& c : cases) {
    // Holds exactly size bytes, so the padding cannot come from behind the caller's data.
    std::vector<unsigned char> data(static_cast<std::size_t>(c.size), 0x5A);
    EXPECT_EQ(Upload(&host::Api::SetColorDataVersion, data, c.size, c.padding == 0 ? 4 : 5), 7) << c.size;
    const auto calls = transport().Calls();
    ASSERT_EQ(calls.size(), c.padding == 0 ? 4u : 5u) << c.size;
    EXPECT_EQ(Sent(calls[0]), kVersionHead);
    EXPECT_EQ(Sent(calls[1]), kVersionWord);
    EXPECT_EQ(Sent(calls[2]), c.size_field) << c.size;
    EXPECT_EQ(calls[3].sent_address, static_cast<const void*>(data.data()));
    // The data piece keeps the caller's size and not the rounded one that was announced.
    EXPECT_EQ(calls[3].sent_length, static_cast<uint32_t>(c.size));
    if (c.padding != 0) {
      EXPECT_EQ(Sent(calls[4]), ByteString(c.padding, '\0')) << c.size;
    }
  }
}

// The result tells how far the upload got: a failure before the data gives -1, and one in the data
// or the padding gives 0. The data is piece 3 for firmware and colour table, but piece 4 for the
// version, whose head takes two pieces.
TEST_F(UploadTest, AFailedPieceEndsTheUpload) {
  struct Case {
    UploadFn host::Api::*fn;
    int32_t size;
    int failing_piece;  // 1-based
    int32_t expected;
  } const cases[] = {
      {&host::Api::SetFirmwDataWrite, 8, 1, -1}, {&host::Api::SetFirmwDataWrite, 8, 2, -1},
      {&host::Api::SetFirmwDataWrite, 8, 3, 0},  {&host::Api::SetColorDataWrite, 8, 1, -1},
      {&host::Api::SetColorDataWrite, 8, 3, 0},  {&host::Api::SetColorDataVersion, 20, 1, -1},
      {&host::Api::SetColorDataVersion, 20, 2, -1}, {&host::Api::SetColorDataVersion, 20, 3, -1},
      {&host::Api::SetColorDataVersion, 20, 4, 0},  {&host::Api::SetColorDataVersion, 20, 5, 0},
      {&host::Api::SetColorDataVersion, 32, 4, 0},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> data(static_cast<std::size_t>(c.size));
    transport().Reset();
    // Lets the pieces before the chosen one succeed, so that the queued failure meets exactly that
    // piece.
    for (int i = 1; i < c.failing_piece; ++i) transport().Queue(1, nullptr, 0, 0);
    transport().QueueFailure();
    EXPECT_EQ((api().*c.fn)(port_, data.data(), c.size), c.expected) << "piece " << c.failing_piece;
    EXPECT_EQ(transport().CallCount(), static_cast<uint32_t>(c.failing_piece)) << "nothing after a failed piece";
  }
}

// The limit applies to the size as announced. 99999985 still has eight digits, but rounded up to a
// multiple of 16 it becomes 100000000, which has nine.
TEST_F(UploadTest, SizesWithoutEightDigitsSendNothing) {
  const std::vector<unsigned char> data(16);
  struct Case {
    UploadFn host::Api::*fn;
    int32_t size;
  } const cases[] = {
      {&host::Api::SetFirmwDataWrite, -1},          {&host::Api::SetFirmwDataWrite, 100000000},
      {&host::Api::SetColorDataWrite, INT32_MIN},   {&host::Api::SetColorDataWrite, INT32_MAX},
      {&host::Api::SetColorDataVersion, 99999985},  {&host::Api::SetColorDataVersion, -16},
      // Rounded up to 16 in unsigned arithmetic, these would wrap to 0 and announce an empty block.
      {&host::Api::SetColorDataVersion, -15},       {&host::Api::SetColorDataVersion, -1},
  };
  for (const Case& c : cases) EXPECT_EQ((api().*c.fn)(port_, data.data(), c.size), -1) << c.size;
  // Counted once after all rows, so a single exchange from any of them fails the test.
  EXPECT_EQ(transport().CallCount(), 0u);
}

TEST_F(UploadTest, TheLargestSizesStillGoOut) {
  // The script transport reads no more than its first bytes of a piece.
  const std::vector<unsigned char> data(SCRIPT_SENT_BYTES);
  EXPECT_EQ(Upload(&host::Api::SetFirmwDataWrite, data, 99999999, 3), 7);
  EXPECT_EQ(Sent(transport().Calls()[1]), "99999999");
  // 99999984 is 16 * 6249999, the largest multiple of 16 with eight digits, so it goes out in four
  // pieces without padding.
  EXPECT_EQ(Upload(&host::Api::SetColorDataVersion, data, 99999984, 4), 7);
  EXPECT_EQ(Sent(transport().Calls()[2]), "99999984");
  // Upload resets the script each time, so this counts the version upload alone.
  EXPECT_EQ(transport().CallCount(), 4u);
}

}  // namespace
}  // namespace zirori::test
