// Text queries: their blocks, the text they copy and the result rules.
#include <cstring>
#include <functional>

#include "support/harness.h"

namespace zirori::test {
namespace {

using TextCall = std::function<int32_t(const host::Api&, PortHandle, char*)>;

// Wraps a two-argument member so that the table can hold it beside those with a third argument.
// The lambda keeps only the member pointer and receives the Api at each call, so it does not
// depend on a particular load of the library.
template <typename Fn>
TextCall Plain(Fn host::Api::*fn) {
  return [fn](const host::Api& api, PortHandle port, char* buffer) { return (api.*fn)(port, buffer); };
}

// Like Plain, but fixes the third argument when the row is built, so one member can appear in
// several rows with different values.
template <typename Fn>
TextCall With(Fn host::Api::*fn, int32_t third) {
  return [fn, third](const host::Api& api, PortHandle port, char* buffer) { return (api.*fn)(port, buffer, third); };
}

// The last three fields express the result rule. For "ABCD" and an empty text the pairs are 3 and
// -1 (length minus one), 4 and 0 (length), 20 and 20 (fixed), and 3 and 0 (length minus one, but
// never below zero).
struct Member {
  const char* name;
  TextCall call;
  ByteString block;       // everything sent after ESC
  ByteString four_copy;   // what a reply text "ABCD" leaves in the buffer
  int32_t four_result;    // and the result
  int32_t empty_result;   // the result for an empty reply text
};

// The out-of-range rows pin down opposite defaults: the version query uses QND600 only for 1 and
// QND300 for everything else, while the checksum query uses QND300 only for 0 and QND600 for
// everything else. GetRfidReserveData sends the length 00000008 and then its number as eight
// digits, so 5 goes out as 00000005. The position of GetMedia matters too, as a later test picks
// it by index.
std::vector<Member> Members() {
  const std::string spaces(8, ' ');
  const std::string zeros(8, '0');
  return {
      {"GetFirmwVersion", Plain(&host::Api::GetFirmwVersion), "PINFO  FVER            " + spaces, "ABCD", 3, -1},
      {"GetSensorInfo", Plain(&host::Api::GetSensorInfo), "PINFO  SENSOR          " + spaces, "ABCD", 3, -1},
      {"GetMedia", Plain(&host::Api::GetMedia), "PINFO  MEDIA           " + spaces, "CD", 3, -1},
      {"GetMediaLotNo", Plain(&host::Api::GetMediaLotNo), "PINFO  MLOT            " + spaces, "ABCD", 20, 20},
      {"GetSerialNo", Plain(&host::Api::GetSerialNo), "PINFO  SERIAL_NUMBER   " + spaces, "ABCD", 3, -1},
      {"GetColorDataVersion", Plain(&host::Api::GetColorDataVersion), "PTBL_RDVersion         " + zeros, "ABCD", 4, 0},
      {"GetColorDataChecksum", Plain(&host::Api::GetColorDataChecksum), "PMNT_RDCTRLD_CHKSUM    " + zeros, "ABCD", 3,
       -1},
      {"GetColorDataVersionRes(0)", With(&host::Api::GetColorDataVersionRes, 0), "PTBL_RDQND300_Version  " + zeros,
       "ABCD", 4, 0},
      {"GetColorDataVersionRes(1)", With(&host::Api::GetColorDataVersionRes, 1), "PTBL_RDQND600_Version  " + zeros,
       "ABCD", 4, 0},
      {"GetColorDataVersionRes(2)", With(&host::Api::GetColorDataVersionRes, 2), "PTBL_RDQND300_Version  " + zeros,
       "ABCD", 4, 0},
      {"GetColorDataVersionRes(-1)", With(&host::Api::GetColorDataVersionRes, -1), "PTBL_RDQND300_Version  " + zeros,
       "ABCD", 4, 0},
      {"GetColorDataChecksumRes(0)", With(&host::Api::GetColorDataChecksumRes, 0), "PTBL_RDQND300_Checksum " + zeros,
       "ABCD", 3, -1},
      {"GetColorDataChecksumRes(1)", With(&host::Api::GetColorDataChecksumRes, 1), "PTBL_RDQND600_Checksum " + zeros,
       "ABCD", 3, -1},
      {"GetColorDataChecksumRes(2)", With(&host::Api::GetColorDataChecksumRes, 2), "PTBL_RDQND600_Checksum " + zeros,
       "ABCD", 3, -1},
      {"GetColorDataChecksumRes(-1)", With(&host::Api::GetColorDataChecksumRes, -1),
       "PTBL_RDQND600_Checksum " + zeros, "ABCD", 3, -1},
      {"GetRfidMediaClass", Plain(&host::Api::GetRfidMediaClass), "PINFO  MEDIA_CLASS_RFID" + spaces, "ABCD", 3, 0},
      {"GetRfidReserveData(5)", With(&host::Api::GetRfidReserveData, 5), "PINFO  RFID_RESV_DATA  0000000800000005",
       "ABCD", 3, 0},
      {"GetRfidReserveData(0)", With(&host::Api::GetRfidReserveData, 0), "PINFO  RFID_RESV_DATA  0000000800000000",
       "ABCD", 3, 0},
      {"GetRfidReserveData(99999999)", With(&host::Api::GetRfidReserveData, 99999999),
       "PINFO  RFID_RESV_DATA  0000000899999999", "ABCD", 3, 0},
  };
}

class TextTest : public LibraryTest {
 protected:
  // Runs `member` on `payload` with a buffer pre-filled with 'x'.
  int32_t Read(const Member& member, const ByteString& payload, std::vector<char>* buffer) {
    // Refilled for each read, so text from the previous call cannot satisfy a check. 4096 bytes
    // hold the longest payload used here, 4088, with its terminator.
    buffer->assign(4096, 'x');
    transport().QueueReply(payload);
    return member.call(api(), port_, buffer->data());
  }
};

TEST_F(TextTest, EachMemberSendsItsBlockInOneQuery) {
  for (const Member& m : Members()) {
    // Without this the recorded calls of earlier members would add up and the count of one would
    // fail from the second member on.
    transport().Reset();
    std::vector<char> buffer;
    Read(m, "ABCD", &buffer);
    const auto calls = transport().Calls();
    ASSERT_EQ(calls.size(), 1u) << m.name;
    EXPECT_EQ(calls[0].code, 0x0022003Cu) << m.name;
    EXPECT_EQ(Sent(calls[0]), "\x1b" + m.block) << m.name;
  }
}

TEST_F(TextTest, EachMemberCopiesTheTextAndAppliesItsResultRule) {
  for (const Member& m : Members()) {
    std::vector<char> buffer;
    EXPECT_EQ(Read(m, "ABCD", &buffer), m.four_result) << m.name;
    // Building the string from the pointer stops at the first NUL, so this also proves that the
    // copy was terminated.
    EXPECT_EQ(std::string(buffer.data()), m.four_copy) << m.name;
    // The terminator sits at four_copy.size(), so this looks one byte further: index 5 for "ABCD"
    // and index 3 for the "CD" of GetMedia.
    EXPECT_EQ(buffer[m.four_copy.size() + 1], 'x') << m.name << ": nothing written behind the terminator";

    EXPECT_EQ(Read(m, "", &buffer), m.empty_result) << m.name << " on an empty reply";
    EXPECT_EQ(buffer[0], '\0') << m.name;
    // Four bytes arrive, but the text ends at the leading NUL, so the result must follow the rule
    // for empty text.
    EXPECT_EQ(Read(m, ByteString("\0BCD", 4), &buffer), m.empty_result) << m.name << " on a reply text cut by NUL";
  }
}

TEST_F(TextTest, TheLongestPayloadIsCopiedWhole) {
  // 4088 bytes and the eight-digit length in front of them fill a 4096-byte reply.
  const ByteString longest(4088, 'T');
  for (const Member& m : Members()) {
    std::vector<char> buffer;
    const int32_t result = Read(m, longest, &buffer);
    const std::size_t copied = std::strlen(buffer.data());
    // GetMedia leaves out the first two bytes, hence 4088 - 2 = 4086.
    EXPECT_EQ(copied, m.name == std::string("GetMedia") ? 4086u : 4088u) << m.name;
    // Derives the rule from the result for "ABCD": 20 stays fixed, 4 means the length, so 4088,
    // and 3 means the length minus one, so 4087. A row with any other four_result would need a
    // branch of its own.
    EXPECT_EQ(result, m.four_result == 20 ? 20 : m.four_result == 4 ? 4088 : 4087) << m.name;
  }
}

// Copy and result look at the text separately. For "A", NUL, "CD" the text ends after one
// character, so the result is 0, yet the copy starts at the third byte and yields "CD". For "AB",
// NUL, "D" the third byte is the NUL, so the copy is empty while the result is 1.
TEST_F(TextTest, MediaCopiesFromTheThirdByteButCountsTheWholeText) {
  // Index 2 is the GetMedia row, so reordering the table would silently test another member. The
  // row is copied because the vector is a temporary.
  const Member media = Members()[2];
  struct Case {
    ByteString payload;
    const char* copied;
    int32_t result;
  } const cases[] = {
      {"M1", "", 1},
      {"M", "", 0},
      {ByteString("AB\0D", 4), "", 1},
      {ByteString("A\0CD", 4), "CD", 0},
      {"MEDIA-ROLL", "DIA-ROLL", 9},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer;
    EXPECT_EQ(Read(media, c.payload, &buffer), c.result) << c.payload;
    EXPECT_STREQ(buffer.data(), c.copied) << c.payload;
  }
}

TEST_F(TextTest, AFailedExchangeLeavesTheBufferAsItWas) {
  for (const Member& m : Members()) {
    // Sixteen bytes are enough only because a failed call must write nothing.
    std::vector<char> buffer(16, 'x');
    transport().QueueFailure();
    EXPECT_EQ(m.call(api(), port_, buffer.data()), -1) << m.name;
    EXPECT_EQ(buffer[0], 'x') << m.name;
    // No reply is queued for this call, since an unregistered handle never gets as far as an
    // exchange.
    EXPECT_EQ(m.call(api(), port_ + 100, buffer.data()), -1) << m.name << " on an unregistered handle";
    EXPECT_EQ(buffer[0], 'x') << m.name;
  }
}

TEST_F(TextTest, ReserveDataRefusesNumbersWithoutEightDigits) {
  // -1 and 100000000 lie just outside the accepted range of 0 to 99999999; the other two are the
  // ends of int32_t.
  for (const int32_t number : {-1, 100000000, INT32_MIN, INT32_MAX}) {
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(api().GetRfidReserveData(port_, buffer, number), -1) << number;
    EXPECT_EQ(buffer[0], 'x') << number;
  }
  EXPECT_EQ(transport().CallCount(), 0u) << "nothing is sent";
}

}  // namespace
}  // namespace zirori::test
