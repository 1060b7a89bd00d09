// The line printer's reading of the command stream and its faults of the
// line, without a line: which steps a byte stream gives in any cutting, and
// what each fault makes of a reply frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_reader.h"
#include "line_faults.h"
#include "wire.h"

namespace zirori::printer {
namespace {

// Writes steps compactly so that a whole run compares as one string: kind, name and byte count,
// with "+" when more of the same command follows, as in "W(PTBL_CL:32)" or "W(PTBL_CL:32+)".
std::string Steps(const std::vector<Step>& steps) {
  std::string text;
  for (const Step& step : steps) {
    const char* kind = step.kind == Step::Kind::kQuery ? "Q" : step.kind == Step::Kind::kWrite ? "W" : "S";
    text += std::string(kind) + "(" + step.name + ":" + std::to_string(step.bytes.size()) + (step.last ? "" : "+") + ")";
  }
  return text;
}

TEST(CommandReaderTest, EveryCuttingOfAStreamGivesTheSameCommands) {
  const std::string query = wire::CommandHeader("PSTATUS", -1);
  // A 32-byte header and 8 bytes of payload, which is why the expected text shows this query as
  // one step of 40 bytes.
  const std::string with_payload = wire::CommandHeader("PINFO  RFID_RESV_DATA", 8) + "00000001";
  const std::string write = wire::CommandHeader("PTBL_CL", -1);
  const std::string upload = wire::CommandHeader("PTBL_WTCTRLD_UPDATE_QN", 100) + std::string(100, '\x1B');
  const std::string bad_header = "\x1B" + std::string(23, 'X') + "12ab5678";  // not a length field
  const std::string stream = "junk" + query + with_payload + bad_header + write + upload + query;
  // Skipped: "junk", then the bad header's ESC and the 31 bytes behind it up
  // to the next ESC. The upload's payload of ESC bytes is data, not commands.
  const std::string expected = "S(:4)Q(PSTATUS:32)Q(PINFO  RFID_RESV_DATA:40)S(:32)W(PTBL_CL:32)"
                               "W(PTBL_WTCTRLD_UPDATE_QN:132)Q(PSTATUS:32)";
  // The whole stream at once, single bytes, and sizes that do not divide the 32-byte header: with
  // 31 and 33 the cuts drift by one byte per header, so they fall at changing places within the
  // commands.
  for (std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{7}, std::size_t{31}, std::size_t{33}}) {
    CommandReader reader;
    std::vector<Step> steps;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      for (Step& step : reader.Feed(stream.data() + at, std::min(piece, stream.size() - at))) {
        // The pieces of one write, and skipped bytes in a row, are joined.
        const bool joins = !steps.empty() && steps.back().kind == step.kind &&
                           (step.kind == Step::Kind::kSkipped || (step.kind == Step::Kind::kWrite && !steps.back().last));
        if (joins) {
          // The joined step takes `last` from its newest piece. A write that is already complete
          // is not joined, so the upload right after PTBL_CL starts an entry of its own.
          steps.back().bytes += step.bytes;
          steps.back().last = step.last;
        } else {
          steps.push_back(step);
        }
      }
    }
    EXPECT_EQ(Steps(steps), expected) << "pieces of " << piece;
    // The stream ends with a whole query, so the reader must not still be waiting for the rest of
    // a command.
    EXPECT_FALSE(reader.InCommand()) << "pieces of " << piece;
  }
}

TEST(CommandReaderTest, LongWritesComeInBoundedPieces) {
  // Three full pieces and 5 bytes more, so the payload cannot come out as full pieces alone.
  const std::size_t size = 3 * CommandReader::kWritePiece + 5;
  const std::string stream = wire::CommandHeader("PFW_UPDFLASH_PROGRAM", static_cast<int64_t>(size)) + std::string(size, 'f');
  CommandReader reader;
  std::size_t payload = 0, pieces = 0;
  for (const Step& step : reader.Feed(stream.data(), stream.size())) {
    ASSERT_EQ(step.kind, Step::Kind::kWrite);
    EXPECT_LE(step.bytes.size(), CommandReader::kWritePiece);
    // The first step is left out of the count because it carries the header, not payload.
    if (pieces++ > 0) payload += step.bytes.size();
    // Checked on every step: `last` must be set exactly when the whole payload has come, so not on
    // the header step, where the count is still 0.
    EXPECT_EQ(step.last, payload == size);
  }
  EXPECT_EQ(payload, size);
  EXPECT_FALSE(reader.InCommand());
}

TEST(LineFaultsTest, EachFaultShapesTheFrame) {
  const std::string frame = wire::ReplyFrame("CA000312");  // 16 bytes
  struct Case {
    const char* fault;
    std::string bytes;
    bool hang_up;
  };
  // The frame is an 8-digit length field and the 8 bytes "CA000312". Cutting it to 8 bytes leaves
  // the length without its payload, "garbage" spoils the length and keeps the payload, and "long"
  // adds 16 bytes that the length does not cover. A delay leaves the bytes as they are.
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
  // From here one LineFaults takes several faults in turn: "delay" and "long" add up, and "none"
  // clears both.
  LineFaults faults;
  std::string error;
  ASSERT_TRUE(ApplyFault("delay=250", &faults, &error));
  ASSERT_TRUE(ApplyFault("long", &faults, &error));
  EXPECT_EQ(Describe(faults), "delay=250 long");
  ASSERT_TRUE(ApplyFault("none", &faults, &error));
  EXPECT_EQ(Describe(faults), "none");
  EXPECT_TRUE(Answers(faults, "PINFO  FVER"));
  ASSERT_TRUE(ApplyFault("only=PSTATUS", &faults, &error));
  EXPECT_EQ(Describe(faults), "only=PSTATUS");
  // "only" limits which command names get an answer: PSTATUS still does, while PINFO  FVER,
  // answered a moment ago, no longer does.
  EXPECT_TRUE(Answers(faults, "PSTATUS"));
  EXPECT_FALSE(Answers(faults, "PINFO  FVER"));
  // Each is refused for its own reason: an unknown word, a missing, negative or too large delay,
  // the wrong letter case, and an empty or too long name. The last name has 25 characters, more
  // than the 23 its own text speaks of.
  for (const char* bad : {"slow", "delay=", "delay=-5", "delay=12345678901", "CUT", "only=", "only=NAME-LONGER-THAN-23-CHARS"}) {
    EXPECT_FALSE(ApplyFault(bad, &faults, &error)) << bad;
    EXPECT_NE(error.find("unknown fault"), std::string::npos) << bad;
  }
}

}  // namespace
}  // namespace zirori::printer
