// Port names, the port map file and the reply reader, as text and bytes:
// what each name resolves to, what each map line defines or why it fails,
// and what the reader stores, drops and refuses, for every way a frame can
// arrive in pieces.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "frame_reader.h"
#include "port_names.h"

namespace zirori::device {
namespace {

// The tests run tables of cases in loops: port names go through ParseBuiltInName or
// PortNameToAscii, map text through ParsePortMap and bytes through ReadFrame. An accepted endpoint
// is compared by its Describe() text, a refusal by a fragment of its message. ReadFrame reads from
// a ScriptedSource, which replays chunks and then reports a timeout or a hang-up. Wide turns each
// char into one UTF-16 code unit, which is right only for ASCII text.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// USB names count from 1 and the usblp nodes from 0, so USB010 gives /dev/usb/lp9. An IP_ name
// without a port gets 9100, and brackets keep the colons of an IPv6 address apart from the port's.
// Hexadecimal digits come back in lower case: 04B8 becomes 04b8.
TEST(PortNameTest, BuiltInNamesResolveToTheirEndpoints) {
  struct Case {
    const char* name;
    const char* endpoint;  // Describe() of the result
  };
  const Case cases[] = {
      {"USB001", "/dev/usb/lp0"},
      {"USB002", "/dev/usb/lp1"},
      {"USB010", "/dev/usb/lp9"},
      {"USB999", "/dev/usb/lp998"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"/dev/pts/7", "/dev/pts/7"},
      {"/dev/../etc/passwd", "/dev/../etc/passwd"},  // resolved and refused by the checks, not here
      {"IP_10.0.0.5", "tcp://10.0.0.5:9100"},
      {"IP_127.0.0.1:9101", "tcp://127.0.0.1:9101"},
      {"IP_[::1]", "tcp://[::1]:9100"},
      {"IP_[::1]:65535", "tcp://[::1]:65535"},
      {"IP_printer-3.lan:1", "tcp://printer-3.lan:1"},
      {"IP_localhost", "tcp://localhost:9100"},
      {"usb:04B8:0e2a", "usb:04b8:0e2a"},
      {"usb:0000:ffff", "usb:0000:ffff"},
  };
  for (const Case& c : cases) {
    Endpoint endpoint;
    std::string error;
    // The assertion ends the whole test at the first refused name, because the endpoint checked
    // below has no meaning after a failure.
    ASSERT_TRUE(ParseBuiltInName(c.name, &endpoint, &error)) << c.name << ": " << error;
    EXPECT_EQ(Describe(endpoint), c.endpoint) << c.name;
    EXPECT_FALSE(endpoint.from_port_map) << c.name;
  }
}

// Prefixes are case-sensitive, so usb001 is refused, though hexadecimal digits may be of either
// case. TCP ports run from 1 to 65535: the table above accepts both ends, this one refuses 0 and
// 65536. A usb: name with a serial number is refused here but is good as an endpoint in the port
// map, as the LABEL line further down shows.
TEST(PortNameTest, OtherNamesFailAndSayWhy) {
  struct Case {
    const char* name;
    const char* says;
  };
  const Case cases[] = {
      {"USB000", "accepted port names: USB001"},
      {"USB01", "accepted port names"},
      {"usb001", "accepted port names"},
      {"COM1", "accepted port names"},
      {"/tmp/file", "a device path beginning with /dev/"},
      {"dev/null", "accepted port names"},
      {"IP_", "neither a dotted IPv4 address"},
      {"IP_999.1.1.1", "\"999.1.1.1\" is neither"},
      {"IP_10.0.0.5:0", "\"0\" is not a TCP port"},
      {"IP_10.0.0.5:65536", "is not a TCP port"},
      {"IP_10.0.0.5:", "\"\" is not a TCP port"},
      {"IP_[::1", "lacks its closing bracket"},
      {"IP_[::g]", "is not an IPv6 address"},
      {"IP_[::1]9100", "only :PORT may follow"},
      {"IP_-bad.host", "neither"},
      {"IP_a..b", "neither"},
      {"IP_a_b", "neither"},
      {"IP_$(reboot)", "neither"},
      {"usb:4b8:0e2a", "is not VVVV:PPPP (a USB vendor"},
      {"usb:04b8:0e2g", "is not VVVV:PPPP"},
      {"usb:04b8-0e2a", "is not VVVV:PPPP"},
      {"usb:04b8:0e2a0", "is not VVVV:PPPP"},
      {"usb:04b8:0e2a:X1", "name one printer of several alike in the port map file"},
      {"USB:04b8:0e2a", "accepted port names"},
  };
  for (const Case& c : cases) {
    Endpoint endpoint;
    std::string error;
    EXPECT_FALSE(ParseBuiltInName(c.name, &endpoint, &error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
}

TEST(PortNameTest, OnlyPlainAsciiNamesWithATerminatorPass) {
  std::string name, error;
  const std::u16string good = Wide("USB001");
  EXPECT_TRUE(PortNameToAscii(good.c_str(), &name, &error));
  EXPECT_EQ(name, "USB001");

  struct Case {
    std::u16string units;
    const char* says;
  };
  // Positions in the messages count from 0: in the first row the unit 201, which is 0xC9, stands
  // at position 2, behind U and S.
  const Case cases[] = {
      {u"US\u00C9001", "not plain printable ASCII (code unit 201 at position 2)"},
      {u"USB 01", "holds a space (code unit 32 at position 3)"},
      {u"USB\t01", "not plain printable ASCII (code unit 9 at position 3)"},
      {u"\u7AEFUSB", "not plain printable ASCII"},
      {u"", "an empty port name"},
      {std::u16string(20, u'A'), "no terminator within 20 code units"},
  };
  for (const Case& c : cases) {
    std::u16string buffer = c.units;
    // For the row of 20 letters the terminator lands at index 20, outside the 20 units that count,
    // so that row fails on the limit. For the empty row it is the only unit.
    buffer.push_back(0);
    EXPECT_FALSE(PortNameToAscii(buffer.data(), &name, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  EXPECT_FALSE(PortNameToAscii(nullptr, &name, &error));
  // 19 units and the terminator is the longest name a host can register.
  const std::u16string longest = Wide(std::string(19, 'A'));
  EXPECT_TRUE(PortNameToAscii(longest.c_str(), &name, &error));
}

TEST(PortMapTest, LinesDefineNamesAndMalformedLinesFailOnlyTheirNames) {
  const PortMap map = ParsePortMap(
      "# printers of the second floor\n"
      "FRONT   /dev/usb/lp3\n"
      "\tBACK tcp://printer-back.example.lan:9100   # the long host name\n"
      "V6 tcp://[fe80::1]:9101\r\n"
      "NOPORT tcp://10.0.0.9\n"
      "RELATIVE dev/ttyS0\n"
      "\n"
      "TWICE /dev/ttyS0\n"
      "TWICE /dev/ttyS1\n"
      "THREE parts here\n"
      "ALONE\n"
      "ABCDEFGHIJKLMNOPQRST /dev/ttyS2\n"
      "LAST /dev/ttyS3\n"
      "LABEL usb:04b8:0E2A:X2AB-0001\n"
      "ANYONE usb:04b8:0e2a\n"
      "NOSERIAL usb:04b8:0e2a:\n"
      "SHORTID usb:04b8:e2a:X2\n"
      "HASH /dev/serial/x#1\t# a '#' within an endpoint is no comment\n");
  struct Defined {
    const char* name;
    const char* endpoint;
    int line;
  };
  const Defined defined[] = {
      {"FRONT", "/dev/usb/lp3", 2}, {"BACK", "tcp://printer-back.example.lan:9100", 3},
      {"V6", "tcp://[fe80::1]:9101", 4}, {"LAST", "/dev/ttyS3", 13}, {"HASH", "/dev/serial/x#1", 18},
      {"LABEL", "usb:04b8:0e2a:X2AB-0001", 14}, {"ANYONE", "usb:04b8:0e2a", 15}};
  // With the count equal and each of these distinct names found, the map can hold no further
  // entry. So the first TWICE line is dropped along with the second.
  ASSERT_EQ(map.entries.size(), std::size(defined));
  for (const Defined& d : defined) {
    const PortMapEntry* entry = map.Find(d.name);
    ASSERT_NE(entry, nullptr) << d.name;
    EXPECT_EQ(Describe(entry->endpoint), d.endpoint) << d.name;
    EXPECT_EQ(entry->line, d.line) << d.name;
    EXPECT_TRUE(entry->endpoint.from_port_map) << d.name;
  }
  struct Failed {
    int line;
    const char* name;
    const char* says;
  };
  const Failed failed[] = {
      {5, "NOPORT", "the TCP port is missing"},
      {6, "RELATIVE", "neither an absolute device path, tcp://HOST:PORT nor usb:VVVV:PPPP[:SERIAL]"},
      {9, "TWICE", "already defined on line 8"},
      {10, "THREE", "more than a name and an endpoint"},
      {11, "ALONE", "has no endpoint"},
      {12, "ABCDEFGHIJKLMNOPQRST", "is not a port name"},
      {16, "NOSERIAL", "serial number must be 1 to 126 printable ASCII characters"},
      {17, "SHORTID", "is not VVVV:PPPP[:SERIAL]"},
  };
  // This has to stop the test when the counts differ, since the loop indexes map.errors by row.
  // Errors are expected in the order of their lines.
  ASSERT_EQ(map.errors.size(), std::size(failed));
  for (std::size_t i = 0; i < std::size(failed); ++i) {
    EXPECT_EQ(map.errors[i].line, failed[i].line);
    EXPECT_EQ(map.errors[i].name, failed[i].name);
    EXPECT_NE(map.errors[i].message.find(failed[i].says), std::string::npos) << map.errors[i].message;
    // A name of a malformed line resolves to nothing, not to another line's endpoint.
    EXPECT_EQ(map.Find(failed[i].name), nullptr) << failed[i].name;
    EXPECT_NE(map.FindError(failed[i].name), nullptr) << failed[i].name;
  }
}

// A host name label holds at most 63 characters, the whole name 253.
TEST(PortMapTest, HostNamesKeepToTheirLimits) {
  const std::string label63(63, 'a');
  struct Case {
    std::string host;
    bool accepted;
  };
  // Three labels of 63 with their dots take 192 characters, so a last label of 61 makes 253 and
  // one of 62 makes 254. The second and third rows hold a label of 64, once in front and once at
  // the end.
  const Case cases[] = {
      {label63 + ".lan", true},
      {label63 + "b.lan", false},
      {"x." + label63 + "b", false},
      {label63 + "." + label63 + "." + label63 + "." + std::string(61, 'c'), true},  // 253
      {label63 + "." + label63 + "." + label63 + "." + std::string(62, 'c'), false},
  };
  for (const Case& c : cases) {
    const PortMap map = ParsePortMap("LONG tcp://" + c.host + ":9100\n");
    EXPECT_EQ(map.Find("LONG") != nullptr, c.accepted) << c.host.size() << " characters";
    if (!c.accepted) {
      ASSERT_EQ(map.errors.size(), 1u) << c.host;
      EXPECT_NE(map.errors[0].message.find("neither a dotted IPv4 address"), std::string::npos) << map.errors[0].message;
    }
  }
}

// Hands out scripted chunks, each cut to what the reader asks for, then ends.
class ScriptedSource : public ByteSource {
 public:
  ScriptedSource(std::deque<std::string> chunks, Result end) : chunks_(std::move(chunks)), end_(end) {}
  // Gives at most one chunk per call and keeps what did not fit at the front for the next one.
  // Asked for 8 bytes, the chunk "00000005hello" yields "00000005" and leaves "hello". Once the
  // chunks are used up, each further call returns the same end result and sets only the reason,
  // not the count.
  Result Read(unsigned char* buffer, std::size_t len, std::size_t* got, std::string* why) override {
    if (chunks_.empty()) {
      *why = end_ == Result::kTimeout ? "within 50 ms" : "the line hung up";
      return end_;
    }
    std::string& chunk = chunks_.front();
    *got = std::min(len, chunk.size());
    chunk.copy(reinterpret_cast<char*>(buffer), *got);
    chunk.erase(0, *got);
    // An emptied chunk goes at once, so that the next call starts on the one behind it. The
    // reference chunk must not be used after this.
    if (chunk.empty()) chunks_.pop_front();
    return Result::kData;
  }
  std::size_t Left() const {
    std::size_t left = 0;
    for (const std::string& chunk : chunks_) left += chunk.size();
    return left;
  }

 private:
  std::deque<std::string> chunks_;
  Result end_;
};

// A frame is eight decimal digits and then as many payload bytes, and the digits are stored too.
// The capacity limits only what is stored: with 12, the ten-byte payload leaves its first four
// bytes behind the eight digits. The rest is still read and dropped, so the source is left at the
// end of the frame and the result is ok.
TEST(FrameReaderTest, StoresWhatFitsAndReadsExactlyOneFrame) {
  struct Case {
    const char* what;
    std::deque<std::string> chunks;
    uint32_t capacity;
    std::string stored;
    std::size_t left;  // bytes of the source behind the frame, never read
  };
  const Case cases[] = {
      {"one piece", {"00000005hello"}, 4096, "00000005hello", 0},
      {"byte by byte", {"0", "0", "0", "0", "0", "0", "0", "3", "a", "b", "c"}, 4096, "00000003abc", 0},
      {"field split from payload", {"0000", "0002x", "y"}, 4096, "00000002xy", 0},
      {"an empty payload", {"00000000"}, 4096, "00000000", 0},
      {"NUL bytes in the payload", {std::string("00000003\0\x1B\0", 11)}, 4096, std::string("00000003\0\x1B\0", 11), 0},
      {"bytes behind the frame stay", {"00000002ok", "00000002no"}, 4096, "00000002ok", 10},
      {"a capacity inside the payload", {"00000010abcdefghij"}, 12, "00000010abcd", 0},
      {"a capacity inside the field", {"00000004abcd"}, 5, "00000", 0},
      {"no capacity", {"00000004abcd"}, 0, "", 0},
      {"a payload larger than the discard chunk", {"00010000" + std::string(10000, 'z')}, 9, "00010000z", 0},
  };
  for (const Case& c : cases) {
    ScriptedSource source(c.chunks, ByteSource::Result::kTimeout);
    // The four extra characters catch a write past the capacity, and they give the row with no
    // capacity something to compare as well.
    std::string out(c.capacity + 4, '#');
    const FrameResult result = ReadFrame(source, reinterpret_cast<unsigned char*>(out.data()), c.capacity);
    ASSERT_TRUE(result.ok) << c.what << ": " << result.error;
    EXPECT_EQ(out.substr(0, result.stored), c.stored) << c.what;
    // Nothing is written past what was stored.
    EXPECT_EQ(out.substr(result.stored), std::string(c.capacity + 4 - result.stored, '#')) << c.what;
    EXPECT_EQ(source.Left(), c.left) << c.what;
  }
}

TEST(FrameReaderTest, FramesNotReceivedWholeFail) {
  using R = ByteSource::Result;
  struct Case {
    const char* what;
    std::deque<std::string> chunks;
    R end;
    const char* says;
  };
  // The last row passes its length because of the NUL byte, and its literal is in two pieces
  // because an octal escape takes up to three digits: written as one, \0 would swallow two of the
  // zeros behind it. The message shows ESC and NUL as \x1b and \x00, followed by the six zeros.
  const Case cases[] = {
      {"nothing at all", {}, R::kTimeout, "no reply within 50 ms"},
      {"a hang-up before anything", {}, R::kEnd, "after 0 of the 8 length characters: the line hung up"},
      {"half a field", {"0000"}, R::kTimeout, "after 4 of the 8 length characters"},
      {"a cut payload", {"00000010abc"}, R::kTimeout, "after 3 of the 10 payload bytes it announced: within 50 ms"},
      {"a hang-up in the payload", {"00000010abc"}, R::kEnd, "after 3 of the 10 payload bytes it announced: the line hung up"},
      {"letters in the field", {"12ab5678xx"}, R::kTimeout, "length field \"12ab5678\" is not 8 decimal digits"},
      {"spaces in the field", {"      12xx"}, R::kTimeout, "is not 8 decimal digits"},
      {"a sign in the field", {"+0000002xx"}, R::kTimeout, "is not 8 decimal digits"},
      {"control bytes in the field", {std::string("\x1B\0" "000000xx", 10)}, R::kTimeout, "\"\\x1b\\x00000000\""},
  };
  for (const Case& c : cases) {
    ScriptedSource source(c.chunks, c.end);
    // Larger than any frame announced in the readable length fields above, so the capacity plays
    // no part in these failures.
    unsigned char out[64];
    const FrameResult result = ReadFrame(source, out, sizeof out);
    EXPECT_FALSE(result.ok) << c.what;
    // The reason given by the source is expected inside the reader's message, so "within 50 ms"
    // and "the line hung up" tell a timeout from a hang-up.
    EXPECT_NE(result.error.find(c.says), std::string::npos) << c.what << ": " << result.error;
  }
}

}  // namespace
}  // namespace zirori::device
