// The line printer's reading of the command stream and its faults of the
// line, without a line: which steps a byte stream gives in any cutting, what
// the end of a connection drops, the lines of its log, and what each fault
// makes of a reply frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_reader.h"
#include "crc32.h"
#include "e2e.h"
#include "line_faults.h"
#include "printer_log.h"
#include "sim_engine.h"
#include "wire.h"

namespace zirori::printer {
namespace {

// Writes each step as kind(name:size), so a whole stream compares as one string; a "+" after the
// size marks a piece with more of its command to come.
std::string Steps(const std::vector<Step>& steps) {
  std::string text;
  for (const Step& step : steps) {
    // The enumerator's number is used as an offset into the literal, so the letters must stand in
    // the order of Step::Kind. Only the first character from there is taken below.
    const char* kind = "QWSD" + static_cast<int>(step.kind);
    // A skipped run is counted by its length field, the other kinds by the bytes they hold. For a
    // command these include the head: 32 bytes for PSTATUS, 40 for a head with an 8-byte payload.
    const std::size_t size = step.kind == Step::Kind::kSkipped ? step.length : step.bytes.size();
    text += std::string(kind, 1) + "(" + step.name + ":" + std::to_string(size) + (step.last ? "" : "+") + ")";
  }
  return text;
}

// The log of a stream fed to one reader in pieces of `piece` bytes, each
// entry in `ends` closing the connection once that many bytes went in.
std::vector<std::string> LogOf(const std::string& stream, std::size_t piece, const std::vector<std::size_t>& ends = {}) {
  CommandReader reader(sim::IsWriteCommand);
  std::vector<std::string> lines;
  // Keeps only the steps that EntryOf turns into an entry, so the result is what a log would show
  // and not the raw steps.
  const auto take = [&](const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      LogEntry entry;
      if (EntryOf(step, "tcp", &entry)) lines.push_back(LogLine(entry));
    }
  };
  std::size_t at = 0;
  std::vector<std::size_t> cuts = ends;
  // The stream's end is the last cut, so each run finishes with a closed connection and an
  // unfinished command still gets its line. With ends {32} and 40 bytes the cuts are 32 and 40.
  cuts.push_back(stream.size());
  for (const std::size_t end : cuts) {
    // A piece is shortened at a cut, so no call to Feed spans two connections: with pieces of 5
    // and a cut at 32, six pieces of 5 are followed by one of 2.
    for (; at < end; at += std::min(piece, end - at)) take(reader.Feed(stream.data() + at, std::min(piece, end - at)));
    take(reader.End());
  }
  return lines;
}

// The line expected for a whole command. The CRC covers the payload alone, without the head, and a
// command without payload is given length 0 and the CRC of no bytes.
std::string Received(std::size_t length, const std::string& payload, const std::string& name) {
  return "received tcp " + std::to_string(length) + " " + e2e::Crc32Text(payload) + " " + name;
}

TEST(CommandReaderTest, EveryCuttingOfAStreamGivesTheSameCommands) {
  // A length of -1 makes a head without payload, which is a whole command in its 32 bytes; a
  // length of 8 makes the reader wait for 8 more.
  const std::string query = wire::CommandHeader("PSTATUS", -1);
  const std::string with_payload = wire::CommandHeader("PINFO  RFID_RESV_DATA", 8) + "00000001";
  const std::string write = wire::CommandHeader("PTBL_CL", -1);
  const std::string upload = wire::CommandHeader("PTBL_WTCTRLD_UPDATE_QN", 100) + std::string(100, '\x1B');
  // ESC, 23 name bytes and 8 length bytes add up to 32, the size of a real head, so only the
  // content of the length field gives it away.
  const std::string bad_header = "\x1B" + std::string(23, 'X') + "12ab5678";  // not a length field
  const std::string stream = "junk" + query + with_payload + bad_header + write + "\x1BPMNT_WT" + upload + query;
  // Skipped: "junk", then the bad header's 32 bytes. The head cut short by
  // the upload's ESC is dropped; the upload's payload of ESC bytes is data.
  const std::string expected = "S(:4)Q(PSTATUS:32)Q(PINFO  RFID_RESV_DATA:40)S(:32)W(PTBL_CL:32)D(PMNT_WT:0)"
                               "W(PTBL_WTCTRLD_UPDATE_QN:132)Q(PSTATUS:32)";
  // 31 and 33 lie on either side of the 32-byte head, so the cuts drift through heads and
  // payloads; 1 cuts between all bytes and the stream's size cuts nowhere.
  for (std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{7}, std::size_t{31}, std::size_t{33}}) {
    CommandReader reader(sim::IsWriteCommand);
    std::vector<Step> steps;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      for (Step& step : reader.Feed(stream.data() + at, std::min(piece, stream.size() - at))) {
        // The pieces of one write are joined; a run of skipped bytes comes whole.
        const bool joins = !steps.empty() && step.kind == Step::Kind::kWrite &&
                           steps.back().kind == Step::Kind::kWrite && !steps.back().last;
        if (joins) {
          steps.back().bytes += step.bytes;
          steps.back().last = step.last;
        } else {
          steps.push_back(step);
        }
      }
    }
    EXPECT_EQ(Steps(steps), expected) << "pieces of " << piece;
    EXPECT_FALSE(reader.InCommand()) << "pieces of " << piece;
  }
}

TEST(CommandReaderTest, LongWritesComeInBoundedPiecesWithTheCrcOfTheWhole) {
  // Five bytes more than three full pieces, so the size is no multiple of the bound and the end of
  // the payload cannot fall on a full piece by chance.
  const std::size_t size = 3 * CommandReader::kWritePiece + 5;
  std::string data(size, 'f');
  // Breaks up the run of equal bytes, so that the CRC also depends on the order in which the
  // pieces are taken.
  for (std::size_t i = 0; i < size; i += 997) data[i] = static_cast<char>(i);
  const std::string stream = wire::CommandHeader("PFW_UPDFLASH_PROGRAM", static_cast<int64_t>(size)) + data;
  CommandReader reader(sim::IsWriteCommand);
  std::size_t payload = 0, pieces = 0;
  std::vector<Step> steps;
  for (std::size_t at = 0; at < stream.size(); at += 50000) {
    for (Step& step : reader.Feed(stream.data() + at, std::min<std::size_t>(50000, stream.size() - at))) {
      steps.push_back(std::move(step));
    }
  }
  for (const Step& step : steps) {
    ASSERT_EQ(step.kind, Step::Kind::kWrite);
    EXPECT_LE(step.bytes.size(), CommandReader::kWritePiece);
    // The first step holds the head alone and is not counted as payload. After it the sum must
    // reach the full size exactly at the step marked last, and not before.
    if (pieces++ > 0) payload += step.bytes.size();
    EXPECT_EQ(step.last, payload == size);
  }
  EXPECT_EQ(payload, size);
  EXPECT_FALSE(reader.InCommand());
  ASSERT_FALSE(steps.empty());
  // The last step carries the length and CRC of the whole payload, not those of its own piece.
  EXPECT_EQ(steps.back().length, size);
  EXPECT_EQ(wire::Crc32Text(steps.back().crc), e2e::Crc32Text(data));
}

// Each connection is a stream of its own: what its end cuts off is dropped,
// and the next connection's bytes never finish it.
TEST(CommandReaderTest, TheEndOfAConnectionDropsWhatItCutOff) {
  const std::string value = "00000005";
  const std::string counter = wire::CommandHeader("PMNT_WTCOUNTERP_SET", 8) + value;
  const std::string status = wire::CommandHeader("PSTATUS", -1);
  const std::string rfid = wire::CommandHeader("PINFO  RFID_RESV_DATA", 8) + "00000001";
  struct Case {
    const char* what;
    std::string stream;
    std::vector<std::size_t> ends;
    std::vector<std::string> log;
  };
  // The ends are offsets into the stream. With a 32-byte head whose length field starts at 24, a
  // cut at 8 falls in the name, at 28 in the length field and at 36 after four payload bytes. What
  // follows a cut is skipped up to the next ESC, as it has no head of its own.
  const Case cases[] = {
      {"whole commands", counter + status, {}, {Received(8, value, "PMNT_WTCOUNTERP_SET"), Received(0, "", "PSTATUS")}},
      {"the head and its value on two connections", counter, {32},
       {"dropped tcp connection-ended 0 8 PMNT_WTCOUNTERP_SET", "skipped tcp 8"}},
      {"a payload cut short, then the command again", counter + counter, {36},
       {"dropped tcp connection-ended 4 8 PMNT_WTCOUNTERP_SET", "skipped tcp 4", Received(8, value, "PMNT_WTCOUNTERP_SET")}},
      {"a head cut in its name", counter, {8}, {"dropped tcp connection-ended 0 - PMNT_WT", "skipped tcp 32"}},
      {"a head cut in its length field", status, {28}, {"dropped tcp connection-ended 0 - PSTATUS", "skipped tcp 4"}},
      {"a query cut in its payload", rfid + status, {35},
       {"dropped tcp connection-ended 3 8 PINFO  RFID_RESV_DATA", "skipped tcp 5", Received(0, "", "PSTATUS")}},
      {"junk at the end of a connection", "junk" + status, {2}, {"skipped tcp 2", "skipped tcp 2", Received(0, "", "PSTATUS")}},
      {"a head begun again", "\x1BPSTA" + status, {}, {"dropped tcp new-head 0 - PSTA", Received(0, "", "PSTATUS")}},
      {"a lone ESC", std::string(1, '\x1B'), {}, {"dropped tcp connection-ended 0 -"}},
  };
  for (const Case& c : cases) {
    // The log must not depend on how the bytes came in, so each case runs byte by byte, in fives
    // and in one go.
    for (std::size_t piece : {std::size_t{1}, std::size_t{5}, c.stream.size()}) {
      EXPECT_EQ(LogOf(c.stream, piece, c.ends), c.log) << c.what << ", pieces of " << piece;
    }
  }
}

TEST(PrinterLogTest, EachEntryIsOneLineThatParsesBack) {
  struct Case {
    LogEntry entry;
    const char* line;
  };
  // Sets all the fields at once. Those that a kind's line does not show are passed as -1, 0 or
  // kConnectionEnded in the table below.
  const auto entry = [](LogEntry::Kind kind, const char* line, const std::string& name, uint64_t length,
                        int64_t announced, uint32_t crc, DropReason reason) {
    LogEntry made;
    made.kind = kind;
    made.line = line;
    made.name = name;
    made.length = length;
    made.announced = announced;
    made.crc = crc;
    made.reason = reason;
    return made;
  };
  using K = LogEntry::Kind;
  const DropReason ended = DropReason::kConnectionEnded, head = DropReason::kNewHead;
  // A newline and a backslash in a name become \x0A and \x5C, which keeps an entry on one line and
  // lets it be parsed back, while spaces stay as they are. An empty name leaves no space at the
  // end of the line.
  const Case cases[] = {
      {entry(K::kReceived, "tcp", "PMNT_WTCOUNTERP_SET", 8, -1, 0x0BAD1DEA, ended),
       "received tcp 8 0BAD1DEA PMNT_WTCOUNTERP_SET"},
      {entry(K::kReceived, "pty", "PINFO  RFID_RESV_DATA", 8, -1, 0xFFFFFFFF, ended),
       "received pty 8 FFFFFFFF PINFO  RFID_RESV_DATA"},
      {entry(K::kReceived, "pty", "", 0, -1, 0, ended), "received pty 0 00000000"},
      {entry(K::kDropped, "tcp", "PFW_UPDFLASH_PROGRAM", 65536, 5242880, 0, ended),
       "dropped tcp connection-ended 65536 5242880 PFW_UPDFLASH_PROGRAM"},
      {entry(K::kDropped, "pty", "P\n\\ \x7F", 0, -1, 0, head), "dropped pty new-head 0 - P\\x0A\\x5C \\x7F"},
      {entry(K::kDropped, "tcp", " X", 0, -1, 0, ended), "dropped tcp connection-ended 0 -  X"},
      {entry(K::kSkipped, "tcp", "", 31, -1, 0, ended), "skipped tcp 31"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogLine(c.entry), c.line);
    LogEntry parsed;
    ASSERT_TRUE(ParseLogLine(c.line, &parsed)) << c.line;
    EXPECT_TRUE(parsed == c.entry) << c.line;
  }
  // Near misses of valid lines: a line name other than tcp or pty, a CRC of seven or nine
  // characters, signs before numbers, a trailing space without a name, an unknown reason, and
  // escapes cut short or malformed.
  for (const char* bad : {"", "received", "received tcp", "received usb 8 0BAD1DEA P", "received tcp 8 BAD1DEA P",
                          "received tcp -8 0BAD1DEA P", "received tcp 8 0BAD1DEA ", "received tcp 8 0BAD1DEAX P",
                          "dropped tcp timed-out 0 - P", "dropped tcp new-head 0 x P", "dropped tcp new-head 0 - P\\x4",
                          "dropped tcp new-head 0 - P\\y41", "skipped tcp", "skipped tcp 3 P", "skipped tcp +3",
                          "printed tcp 3"}) {
    LogEntry parsed;
    EXPECT_FALSE(ParseLogLine(bad, &parsed)) << bad;
  }
}

TEST(Crc32Test, IsZlibsCrcContinuedOverPieces) {
  const std::string check = "123456789";
  EXPECT_EQ(wire::Crc32(0, check.data(), check.size()), 0xCBF43926u);
  // The first argument is the CRC so far, 0 at the start: "1234" and then "56789" must give the
  // same value as the nine bytes at once.
  EXPECT_EQ(wire::Crc32(wire::Crc32(0, check.data(), 4), check.data() + 4, 5), 0xCBF43926u);
  // No bytes leave the CRC as it was, and a null pointer is accepted with a size of 0.
  EXPECT_EQ(wire::Crc32(0, nullptr, 0), 0u);
  EXPECT_EQ(wire::Crc32Text(0xCBF43926u), "CBF43926");
  EXPECT_EQ(wire::Crc32Text(0x1A), "0000001A");
}

TEST(LineFaultsTest, EachFaultShapesTheFrame) {
  // An 8-byte length field followed by the 8 bytes of the reply.
  const std::string frame = wire::ReplyFrame("CA000312");  // 16 bytes
  struct Case {
    const char* fault;
    std::string bytes;
    bool hang_up;
  };
  // A delay leaves the bytes as they are. Both cut and hangup send the first 8 bytes, but only
  // hangup closes afterwards; garbage replaces the length field and keeps the payload, and long
  // adds 16 bytes after the frame.
  const Case cases[] = {
      {"none", frame, false},
      {"delay=250", frame, false},
      {"cut", frame.substr(0, 8), false},
      {"hangup", frame.substr(0, 8), true},
      {"garbage", "12ab!?78CA000312", false},
      {"long", frame + "EXTRA-BYTES-16..", false},
      {"unsolicited", frame + kUnsolicitedBytes, false},
  };
  for (const Case& c : cases) {
    LineFaults faults;
    std::string error;
    ASSERT_TRUE(ApplyFault(c.fault, &faults, &error)) << c.fault;
    const Outgoing out = ShapeReply(frame, faults);
    EXPECT_EQ(out.bytes, c.bytes) << c.fault;
    EXPECT_EQ(out.hang_up_after, c.hang_up) << c.fault;
  }
  LineFaults faults;
  std::string error;
  // Faults add up in the same LineFaults until "none" clears them, so the order of these calls
  // matters to each description that follows.
  ASSERT_TRUE(ApplyFault("delay=250", &faults, &error));
  ASSERT_TRUE(ApplyFault("long", &faults, &error));
  EXPECT_EQ(Describe(faults), "delay=250 long");
  ASSERT_TRUE(ApplyFault("none", &faults, &error));
  EXPECT_EQ(Describe(faults), "none");
  EXPECT_TRUE(Answers(faults, "PINFO  FVER"));
  // With "only" set, just the named command is answered; without it, as checked above, any other
  // name is answered too.
  ASSERT_TRUE(ApplyFault("only=PSTATUS", &faults, &error));
  EXPECT_EQ(Describe(faults), "only=PSTATUS");
  EXPECT_TRUE(Answers(faults, "PSTATUS"));
  EXPECT_FALSE(Answers(faults, "PINFO  FVER"));
  // Fault names are case-sensitive, and a delay needs digits within a bounded range. The last name
  // has 25 characters, more than the 23 that fit between a head's ESC and its length field.
  for (const char* bad : {"slow", "delay=", "delay=-5", "delay=12345678901", "CUT", "only=", "only=NAME-LONGER-THAN-23-CHARS"}) {
    EXPECT_FALSE(ApplyFault(bad, &faults, &error)) << bad;
    EXPECT_NE(error.find("unknown fault"), std::string::npos) << bad;
  }
}

}  // namespace
}  // namespace zirori::printer
