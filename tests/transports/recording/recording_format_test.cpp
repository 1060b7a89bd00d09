// The recording format on its own: lines written and read back, large
// pieces summarised, damaged recordings refused with their line number, the
// description of the first difference, and the per-command counts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "port_name.h"
#include "recording.h"

namespace zirori::recording {
namespace {

// Views a string's char data as unsigned bytes, the type that Summarize, Crc32 and CompareSent
// take. It copies nothing, so the result is valid only as long as the string it was given.
const unsigned char* Data(const std::string& bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }

// Builds a call that keeps the reader's rule on lengths: the reply must hold min(count, capacity)
// bytes. The count is taken from the reply, so this holds up to the capacity of 4096; a test that
// wants another count or capacity sets it afterwards. The time is fixed, so the same arguments
// give the same line.
Call Query(const std::string& sent, const std::string& reply, int32_t result = 1) {
  Call call;
  call.time = "2026-12-24T07:10:00.123Z";
  call.port = "USB001";
  call.code = ZIRORI_QUERY_CONTROL_CODE;
  call.sent = Summarize(Data(sent), sent.size(), false);
  call.capacity = 4096;
  call.reply = reply;
  call.has_count = true;
  call.count = static_cast<uint32_t>(reply.size());
  call.result = result;
  return call;
}

// Reuses Query for the time, port and result. The empty reply leaves the count at 0, and that must
// stay so: ExpectSameCall also compares the count of calls that have none.
Call Write(const std::string& sent, bool every_byte = false) {
  Call call = Query(sent, "");
  call.code = ZIRORI_WRITE_CONTROL_CODE;
  call.sent = Summarize(Data(sent), sent.size(), every_byte);
  call.capacity = 0;
  call.has_count = false;
  return call;
}

// Lays out a command block of 32 bytes: the ESC and the name padded to 24, then 8 characters of
// length, blank by default. PSTATUS gives 1 + 7 + 16 + 8. A name may have at most 23 characters; a
// longer one would wrap the unsigned padding count to a huge value.
std::string Block(const std::string& name, const std::string& length = "        ") {
  return "\x1b" + name + std::string(23 - name.size(), ' ') + length;
}

// Compares field by field with EXPECT, so one run shows every field that differs. The line number
// is left out because a call built by hand has none; callers check it themselves.
void ExpectSameCall(const Call& read, const Call& written) {
  EXPECT_EQ(read.time, written.time);
  EXPECT_EQ(read.port, written.port);
  EXPECT_EQ(read.code, written.code);
  EXPECT_EQ(read.sent.full, written.sent.full);
  EXPECT_EQ(read.sent.bytes, written.sent.bytes);
  EXPECT_EQ(read.sent.size, written.sent.size);
  EXPECT_EQ(read.sent.crc, written.sent.crc);
  EXPECT_EQ(read.capacity, written.capacity);
  EXPECT_EQ(read.reply, written.reply);
  EXPECT_EQ(read.has_count, written.has_count);
  EXPECT_EQ(read.count, written.count);
  EXPECT_EQ(read.result, written.result);
  EXPECT_EQ(read.error, written.error);
}

TEST(RecordingFormat, CallsReadBackAsWritten) {
  Call failed = Query(Block("PSTATUS"), "", 0);
  failed.error = "the port USB001 is offline";
  // The length of 9 is given because the reply holds a NUL, at which a plain literal would end.
  // Seven zeros, the NUL and 0xFF show that bytes which are not text survive the round trip.
  Call odd = Query(Block("PINFO  FVER"), std::string("0000000\0\xff", 9), 7);
  odd.port = "\xc3\xa9\xe2\x82\xac";  // é€
  // With a capacity of 9 and a count of 5000 the reader calls for min(5000, 9) = 9 reply bytes,
  // just what the reply holds. Changing one of the three alone would make the line malformed.
  odd.capacity = 9;
  odd.count = 5000;                     // more than the capacity: kept as reported
  Call negative = Query(Block("PSTATUS"), "", -2);
  // One byte above the limit is the smallest piece that is summarised. It is written twice below,
  // as a summary and with every byte, so both forms pass through the same recording.
  const std::string large(kLargePiece + 1, 'x');
  const Call calls[] = {Query(Block("PSTATUS"), "00000002FU"), Write(Block("PCNTRL CUTTER", "00000008") + "00000001"),
                        failed, odd, negative, Write(large), Write(large, true)};
  std::string text;
  // FormatCall ends each line itself, so joining its results gives a whole recording.
  for (const Call& call : calls) text += FormatCall(call);
  std::vector<Call> read;
  std::string error;
  ASSERT_TRUE(ParseRecording(text, &read, &error)) << error;
  ASSERT_EQ(read.size(), std::size(calls));
  for (std::size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    // Lines are counted from 1, the index from 0.
    EXPECT_EQ(read[i].line, i + 1);
    ExpectSameCall(read[i], calls[i]);
  }
}

TEST(RecordingFormat, OnlyPiecesAbove64KiBAreSummarised) {
  std::string piece(kLargePiece + 1, '\0');
  // Multiplying by 7 walks through all 256 byte values before repeating, so zero bytes, control
  // characters and bytes above 0x7F are all covered.
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 7);
  // The limit itself still counts as small: 65536 bytes are kept in full although every byte was
  // not asked for.
  const Sent at_limit = Summarize(Data(piece), kLargePiece, false);
  EXPECT_TRUE(at_limit.full);
  EXPECT_EQ(at_limit.bytes, piece.substr(0, kLargePiece));
  const Sent above = Summarize(Data(piece), piece.size(), false);
  EXPECT_FALSE(above.full);
  EXPECT_EQ(above.size, piece.size());
  EXPECT_EQ(above.bytes, piece.substr(0, kHeadBytes));
  // The checksum covers the whole piece, not just the head that is kept; it is what tells apart
  // pieces that differ after the head.
  EXPECT_EQ(above.crc, wire::Crc32(0, Data(piece), piece.size()));
  const Sent every = Summarize(Data(piece), piece.size(), true);
  EXPECT_TRUE(every.full);
  EXPECT_EQ(every.bytes, piece);

  const std::string line = FormatCall(Write(piece));
  EXPECT_NE(line.find("\"sent_size\":65537"), std::string::npos) << line;
  EXPECT_EQ(line.find("\"sent\":"), std::string::npos) << line;
  // The 64 bytes of the head take 128 hex digits, whereas the full piece would take 131074, so
  // this bound fails if the bytes slip into the line.
  EXPECT_LT(line.size(), 400u);
  // A summary and the full bytes of a piece are looked up by the same key.
  EXPECT_EQ(SentKey(above), SentKey(every));
  // One byte less is 65536, which is kept in full; its key must differ as the content does.
  EXPECT_NE(SentKey(above), SentKey(Summarize(Data(piece), piece.size() - 1, false)));
}

// 0xCBF43926 is the well-known check value of this CRC-32 for the nine digits. The second check
// passes the checksum of the first 4 bytes as the start for the other 5 and must arrive at the
// same value.
TEST(RecordingFormat, CrcIsZlibs) {
  const std::string check = "123456789";
  EXPECT_EQ(wire::Crc32(0, Data(check), check.size()), 0xCBF43926u);
  // Continued piece by piece, as a piece's checksum is built.
  EXPECT_EQ(wire::Crc32(wire::Crc32(0, Data(check), 4), Data(check) + 4, 5), 0xCBF43926u);
}

TEST(RecordingFormat, DamagedRecordingsAreRefusedWithTheLineNumber) {
  const std::string good = FormatCall(Query(Block("PSTATUS"), "00000002FU"));
  // Cuts one field out of the good line and leaves valid JSON, so that the reader complains of the
  // missing field and not of the syntax. The value is taken to end at the first comma or brace
  // after the colon, which holds as long as no value in the good line contains one.
  auto without = [&](const std::string& field) {
    std::string line = good;
    const std::size_t start = line.find("\"" + field + "\":");
    const std::size_t end = line.find_first_of(",}", line.find(':', start) + 1);
    line.erase(start, end - start + (line[end] == ',' ? 1 : 0));
    // When the last field is removed, the comma before it remains and the line ends in a comma, a
    // brace and the line end. That comma is then third from the end and must go too.
    if (line[line.size() - 3] == ',') line.erase(line.size() - 3, 1);
    return line;
  };
  // The text to replace must occur in the good line. If the format changes and it does not,
  // replace throws out_of_range, so a case cannot pass on by testing an unchanged line.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string line = good;
    line.replace(line.find(from), from.size(), to);
    return line;
  };
  // The numeric cases sit just past a limit: 4294967296 is one above the largest uint32,
  // 2147483648 one above the largest int32, and a sent_size of 65536 is still a piece that must be
  // given in full. The cases that swap "sent" for a summary end in a field "x", which takes up the
  // rest of the old hex digits and keeps the line valid JSON.
  struct Case {
    std::string text;
    std::string reason;
  } cases[] = {
      {good + good.substr(0, good.size() / 2), "line 2: the line is cut"},
      {good + good.substr(0, good.size() / 2) + "\n" + good, "line 2: not valid JSON"},
      {good + good + good.substr(0, good.size() - 2), "line 3: the line is cut: it has no line end and is no whole call"},
      {replaced("\"reply\":\"3030", "\"reply\":\"3g30"), "line 1: the field \"reply\" must be an even number of hex digits"},
      {good + replaced("\"sent\":\"1b", "\"sent\":\"1"), "line 2: the field \"sent\" must be an even number of hex digits"},
      {without("time"), "line 1: the field \"time\" is missing"},
      {good + without("port"), "line 2: the field \"port\" is missing"},
      {without("code"), "line 1: the field \"code\" is missing"},
      {without("sent"), "line 1: the field \"sent\" (or \"sent_size\""},
      {without("capacity"), "line 1: the field \"capacity\" is missing"},
      {without("reply"), "line 1: the field \"reply\" is missing"},
      {without("count"), "line 1: the field \"count\" is missing"},
      {without("result"), "line 1: the field \"result\" is missing"},
      {replaced("\"code\":\"0x0022003C\"", "\"code\":\"0x22003C\""), "line 1: the field \"code\" must be \"0x\" and 8 hex digits"},
      {replaced("\"code\":\"0x0022003C\"", "\"code\":2228284"), "line 1: the field \"code\" must be a string"},
      {replaced("\"capacity\":4096", "\"capacity\":-1"), "line 1: the field \"capacity\" must be an integer"},
      {replaced("\"capacity\":4096", "\"capacity\":4294967296"), "line 1: the field \"capacity\" must be an integer"},
      {replaced("\"result\":1", "\"result\":1.5"), "line 1: the field \"result\" must be an integer"},
      {replaced("\"result\":1", "\"result\":1e999"), "line 1: not valid JSON: number overflow parsing '1e999'"},
      {replaced("\"result\":1", "\"result\":2147483648"), "line 1: the field \"result\" must be an integer"},
      {replaced("\"count\":10", "\"count\":\"10\""), "line 1: the field \"count\" must be an integer from 0 to 4294967295, or null"},
      {replaced("\"count\":10", "\"count\":9"), "line 1: the reply holds 10 bytes, not the 9 that its count (9) and capacity (4096) call for"},
      {replaced("\"count\":10", "\"count\":null"), "line 1: the reply holds 10 bytes, not the 0 that its count (null)"},
      {replaced("\"capacity\":4096", "\"capacity\":4"), "line 1: the reply holds 10 bytes, not the 4 that its count (10) and capacity (4)"},
      {replaced("\"reply\":\"30303030303030324655\",\"count\":10", "\"reply\":\"3030\",\"count\":99999"),
       "line 1: the reply holds 2 bytes, not the 4096 that its count (99999) and capacity (4096) call for"},
      {good + "\n" + good, "line 2: an empty line"},
      {"[1,2]\n", "line 1: not a JSON object"},
      {replaced("\"sent\":\"1b", "\"sent_size\":70000,\"sent_crc32\":\"0000000\",\"sent_head\":\"\",\"x\":\"1b"),
       "line 1: the field \"sent_crc32\" must be 8 hex digits"},
      {replaced("\"sent\":\"1b", "\"sent_size\":65536,\"sent_crc32\":\"00000000\",\"sent_head\":\"\",\"x\":\"1b"),
       "line 1: the field \"sent_size\" must be an integer from 65537"},
      {replaced("\"sent\":\"1b", "\"sent_size\":70000,\"sent_crc32\":\"00000000\",\"sent_head\":\"00\",\"x\":\"1b"),
       "line 1: the field \"sent_head\" must be the first 64 bytes"},
      {replaced("\"result\":1", "\"result\":1,\"error\":5"), "line 1: the field \"error\" must be a string"},
  };
  for (const Case& c : cases) {
    std::vector<Call> calls;
    std::string error;
    EXPECT_FALSE(ParseRecording(c.text, &calls, &error)) << c.text;
    // Searching backwards from position 0 can match only at the start, so each reason is a
    // required beginning and the rest of the message may vary.
    EXPECT_EQ(error.rfind(c.reason, 0), 0u) << "got: " << error << "\nfor: " << c.text;
  }
  // Unknown fields are kept for later versions; a CR before the line end is read as a line end.
  std::vector<Call> calls;
  std::string error;
  EXPECT_TRUE(ParseRecording(replaced("\"result\":1", "\"result\":1,\"later\":[1]"), &calls, &error)) << error;
  EXPECT_TRUE(ParseRecording(good.substr(0, good.size() - 1) + "\r\n", &calls, &error)) << error;
  // A last line without its line end (a file edited by hand) is read when it is a whole call.
  for (const std::string& last : {good.substr(0, good.size() - 1), good.substr(0, good.size() - 1) + "\r"}) {
    EXPECT_TRUE(ParseRecording(good + last, &calls, &error)) << error;
    // The vector still holds the calls of earlier parses, so a size of 2 also shows that parsing
    // replaces its contents instead of appending.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls.back().line, 2u);
    ExpectSameCall(calls.back(), calls.front());
  }
  // An empty text is a valid recording of no calls, not a damaged one, and it clears the two calls
  // left from above.
  EXPECT_TRUE(ParseRecording("", &calls, &error)) << error;
  EXPECT_TRUE(calls.empty());
}

TEST(RecordingFormat, TheFirstDifferenceIsNamed) {
  const std::string status = Block("PSTATUS");
  const Sent expected = Summarize(Data(status), status.size(), false);
  // An empty description means that the bytes are equal.
  EXPECT_EQ(CompareSent(expected, Data(status), status.size()), "");
  struct Case {
    std::string sent;
    std::string description;
  } cases[] = {
      {Block("PINFO  PQTY"),
       "the first difference is at byte 2: expected 0x53, sent 0x49 (expected 32 bytes, sent 32); expected "
       "\"\\x1BPSTATUS                  ...\", sent \"\\x1BPINFO  PQTY              ...\""},
      {status.substr(0, 31) + "0",
       "the first difference is at byte 31: expected 0x20, sent 0x30 (expected 32 bytes, sent 32); expected "
       "\"...         \", sent \"...        0\""},
      {status.substr(0, 20), "the bytes agree up to byte 20, where the sent bytes end (expected 32 bytes, sent 20)"},
      {status + "AB", "the bytes agree up to byte 32, where the expected bytes end (expected 32 bytes, sent 34)"},
      {status.substr(0, 10) + "\"a\\b",
       "the first difference is at byte 10: expected 0x20, sent 0x22 (expected 32 bytes, sent 14); expected \"...STATUS" +
           std::string(24, ' ') + "\", sent \"...STATUS  \\x22a\\x5Cb\""},
  };
  for (const Case& c : cases) {
    // Bytes are counted from 0, with the ESC as byte 0, so PSTATUS and PINFO part at byte 2. The
    // excerpt starts 8 bytes before the difference, or at the start if that is nearer: for byte 10
    // it begins at byte 2, hence "...STATUS". Quotes and backslashes appear as \x22 and \x5C, so
    // the quoted excerpt stays unambiguous.
    EXPECT_EQ(CompareSent(expected, Data(c.sent), c.sent.size()).rfind(c.description, 0), 0u)
        << CompareSent(expected, Data(c.sent), c.sent.size());
  }

  // A summarised piece: the head, then the size, then the checksum.
  std::string piece(kLargePiece + 100, 'a');
  // With 65636 bytes the piece is above the limit, so the comparison has just the 64-byte head,
  // the size and the checksum to go by.
  const Sent summary = Summarize(Data(piece), piece.size(), false);
  EXPECT_EQ(CompareSent(summary, Data(piece), piece.size()), "");
  std::string late = piece;
  // This byte lies far beyond the head and the size is unchanged, so only the checksum reveals the
  // change and no position can be named.
  late[kLargePiece] = 'b';
  EXPECT_EQ(CompareSent(summary, Data(late), late.size()).rfind("the first 64 bytes and the size (65636) agree, but the CRC-32 differs", 0),
            0u);
  std::string early = piece;
  // Byte 10 is within the head, so the difference is located exactly, as for a piece kept in full.
  early[10] = 'b';
  EXPECT_EQ(CompareSent(summary, Data(early), early.size()).rfind("the first difference is at byte 10: expected 0x61, sent 0x62", 0), 0u);
  // The sizes differ by one at the far end, yet the message names byte 64, because that is as far
  // as the summary can vouch for the bytes.
  EXPECT_EQ(CompareSent(summary, Data(piece), piece.size() - 1).rfind("the bytes agree up to byte 64, where the expected bytes end (expected 65636 bytes, sent 65635)", 0),
            0u);
}

TEST(RecordingFormat, PortNamesBecomeUtf8) {
  struct Case {
    std::u16string units;
    std::string utf8;
  } cases[] = {
      {u"USB001", "USB001"},
      {u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
      {u"\xd83d\xde00", "\xf0\x9f\x98\x80"},  // a pair of surrogates
      {u"a\xd800z", "a\xef\xbf\xbdz"},        // a lone one
      {u"", ""},
      {std::u16string(19, u'x'), std::string(19, 'x')},
      {std::u16string(20, u'x'), std::string(20, 'x')},  // its terminator lies beyond the 20 units read
  };
  for (const Case& c : cases) {
    std::vector<ZiRoriPortChar> port(c.units.begin(), c.units.end());
    port.push_back(0);
    std::string name;
    // The result says whether a terminator was found within the 20 units of a port slot: 19
    // characters and the terminator fit, 20 characters do not. The name is filled in either way,
    // as the next check shows for the 20 characters. A lone surrogate becomes U+FFFD and does not
    // make the call fail.
    EXPECT_EQ(zirori::transport::PortNameUtf8(port.data(), &name), c.units.size() < zirori::kPortSlotUnits) << c.utf8;
    EXPECT_EQ(name, c.utf8);
  }
  std::string name;
  // A null port is refused through the result, not read.
  EXPECT_FALSE(zirori::transport::PortNameUtf8(nullptr, &name));
}

TEST(RecordingFormat, CommandsAreCountedWithTheirPieces) {
  const std::string large(kLargePiece + 1, 'x');
  std::vector<Call> calls = {
      Query(Block("PSTATUS"), "00000002FU"), Write(Block("PFW_UPDFLASH_REWRITE", "00070000")), Write("data"),
      Write(large), Query(Block("PSTATUS"), "", 0), Write("stray"), Write(Block("PCNTRL CUTTER", "00000008"))};
  // Moves the stray data to a port on which no command came before it. Pieces are credited to a
  // command of their own port, so it gets an entry of its own instead of adding to a command on
  // USB001.
  calls[5].port = "USB002";
  const std::vector<CommandCount> counts = CountCommands(calls);
  // The seven calls fall into four entries, in the order in which each first appears; the second
  // PSTATUS joins the first.
  ASSERT_EQ(counts.size(), 4u);
  EXPECT_EQ(counts[0].name, "PSTATUS");
  EXPECT_EQ(counts[0].kind, "query");
  EXPECT_EQ(counts[0].calls, 2u);
  // The second PSTATUS has the result 0 and counts as failed, while still being one of the two
  // calls.
  EXPECT_EQ(counts[0].failed, 1u);
  EXPECT_EQ(counts[1].name, "PFW_UPDFLASH_REWRITE");
  EXPECT_EQ(counts[1].kind, "write");
  EXPECT_EQ(counts[1].calls, 3u);
  // The command block, "data" and the large piece add up to 32 + 4 + 65537 = 65573 bytes. The
  // large piece counts with its true size, although its summary keeps 64 bytes.
  EXPECT_EQ(counts[1].bytes, 32u + 4u + large.size());
  EXPECT_EQ(counts[2].name, "(data without a command)");
  EXPECT_EQ(counts[3].name, "PCNTRL CUTTER");
  // A block whose length field is neither digits nor spaces is no command block.
  EXPECT_EQ(CommandName(Summarize(Data(Block("PSTATUS", "0000000x")), 32, false)), "");
  EXPECT_EQ(CommandName(Summarize(Data(Block("PSTATUS", "00000000")), 32, false)), "PSTATUS");
  // A head sent without its length field, as uploads send it.
  EXPECT_EQ(CommandName(Summarize(Data(Block("PTBL_WTCTRLD_UPDATE_QN")), 24, false)), "PTBL_WTCTRLD_UPDATE_QN");
  // Starting with ESC is not enough to be a command: neither ESC with a Q nor ESC P with a control
  // character after it yields a name.
  EXPECT_EQ(CommandName(Summarize(Data(std::string("\x1bQ")), 2, false)), "");
  EXPECT_EQ(CommandName(Summarize(Data(std::string("\x1bP\x01")), 3, false)), "");
}

TEST(RecordingFormat, TimeStampsAreUtcWithMilliseconds) {
  // The whole stamp has to match, so a missing Z or a fourth digit of the fraction fails. This
  // checks the form, not whether the clock is right.
  EXPECT_TRUE(std::regex_match(UtcNow(), std::regex(R"(20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\.[0-9]{3}Z)")))
      << UtcNow();
}

// A file in a folder of its own, removed with it.
class RecordingFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The clock count keeps runs of the same test apart, so neither a parallel run nor a folder
    // left by an aborted one gets in the way.
    folder_ = std::filesystem::temp_directory_path() / (std::string("zirori-") + info->name() + "-" +
                                                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  // Writes in binary mode, since Windows would otherwise turn each line end into two bytes and
  // upset the exact sizes the limits are tested with. The stream is a temporary that closes at the
  // end of its statement, so the file is complete when the path is returned. An existing file of
  // that name is replaced.
  std::string Put(const std::string& name, const std::string& text) {
    const std::filesystem::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::filesystem::path folder_;
};

TEST_F(RecordingFile, IsReadLineByLineWithinItsLimits) {
  const std::string line = FormatCall(Query(Block("PSTATUS"), "00000002FU"));
  const std::string cut = line.substr(0, line.size() - 1);
  ReadLimits limits;
  limits.line_bytes = line.size();  // its line end included
  // Three lines fit exactly; the last case adds a single byte and is refused for its size, as
  // unreadable and not as malformed.
  limits.file_bytes = 3 * line.size();
  struct Case {
    std::string text;
    ReadResult result;
    std::size_t calls;
    std::string reason;  // how the error begins, after the file's name where it names it
  } cases[] = {
      {line + line + line, ReadResult::kRead, 3, ""},
      {line + line + "\r\n", ReadResult::kMalformed, 0, "line 3: an empty line"},
      {line + cut, ReadResult::kRead, 2, ""},
      {line + cut.substr(0, cut.size() - 1), ReadResult::kMalformed, 0, "line 2: the line is cut"},
      {line + " " + line, ReadResult::kMalformed, 0, "line 2: longer than the " + std::to_string(line.size()) + " bytes"},
      {line + cut + cut, ReadResult::kMalformed, 0, "line 2: longer than the "},
      {line + line + line + "\n", ReadResult::kUnreadable, 0,
       ": it is " + std::to_string(3 * line.size() + 1) + " bytes, more than the " + std::to_string(3 * line.size())},
  };
  // A line with one space in front is one byte over the line limit. Two cut lines run together
  // exceed it without any line end, so the limit must hold before an end is found.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = Put("calls.jsonl", c.text);
    std::vector<Call> calls;
    std::string error;
    EXPECT_EQ(ReadRecordingFile(path, &calls, &error, limits), c.result) << error;
    if (c.result == ReadResult::kRead) {
      ASSERT_EQ(calls.size(), c.calls);
      // Each line holds one call, so the number of the last line equals the number of calls.
      EXPECT_EQ(calls.back().line, c.calls);
    } else if (c.result == ReadResult::kUnreadable) {
      EXPECT_EQ(error.rfind("cannot read " + path + c.reason, 0), 0u) << error;
    } else {
      EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
    }
  }
  // The default limits take a recording of calls as the writer makes them.
  std::vector<Call> calls;
  std::string error;
  // Written with every byte, this piece alone takes 131074 hex digits on one line, which the
  // default line limit has to admit.
  EXPECT_EQ(ReadRecordingFile(Put("calls.jsonl", line + FormatCall(Write(std::string(kLargePiece + 1, 'x'), true))),
                              &calls, &error),
            ReadResult::kRead)
      << error;
  EXPECT_EQ(calls.size(), 2u);
}

// What never ends or never answers is refused before it is read: a device
// of endless bytes, a FIFO without a writer, a folder.
TEST_F(RecordingFile, OnlyARegularFileIsRead) {
  std::vector<std::string> paths = {folder_.string()};
#ifndef _WIN32
  paths.push_back("/dev/zero");
  const std::string fifo = (folder_ / "fifo").string();
  // An ordinary open of a FIFO for reading blocks until a writer comes, and none does here: a
  // reader that opened it that way would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  paths.push_back(fifo);
#endif
  for (const std::string& path : paths) {
    std::vector<Call> calls;
    std::string error;
    EXPECT_EQ(ReadRecordingFile(path, &calls, &error), ReadResult::kUnreadable) << path;
    EXPECT_EQ(error, "cannot read " + path + ": it is not a regular file");
  }
  std::vector<Call> calls;
  std::string error;
  const std::string missing = (folder_ / "missing.jsonl").string();
  EXPECT_EQ(ReadRecordingFile(missing, &calls, &error), ReadResult::kUnreadable);
  // The rest of the message is not compared, and a missing file is told apart from a wrong kind of
  // file by "cannot open" in place of "cannot read".
  EXPECT_EQ(error.rfind("cannot open " + missing + ": ", 0), 0u) << error;
}

}  // namespace
}  // namespace zirori::recording
