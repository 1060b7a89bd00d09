// A USB printer node read as the usblp driver answers, through the line's
// read seam: a pseudo-terminal stands in for the node (this machine has no
// USB), checked as one, and a scripted read gives what the driver gives
// before the real reads take over. A read of 0 bytes is a zero-length
// packet there, and a hang-up on other lines; ENODEV or POLLHUP is an
// unplugged printer; EINVAL a printer with no way back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <string>

#include "endpoint_checks.h"
#include "line_io.h"

namespace zirori::device {
namespace {

constexpr int kTimeoutMs = 200;
// Steps of the scripted read: a zero-length read, the real read, or an errno.
constexpr int kZero = 0;
constexpr int kReal = -1;

std::deque<int> script;

ssize_t ScriptedRead(int fd, void* buffer, std::size_t size) {
  if (script.empty()) return read(fd, buffer, size);
  const int step = script.front();
  script.pop_front();
  if (step == kReal) return read(fd, buffer, size);
  if (step == kZero) return 0;
  errno = step;
  return -1;
}

TEST(UsbPrinterReadTest, ZeroLengthPacketsUnpluggingAndOneWayPrinters) {
  struct Case {
    const char* what;
    bool usb;                 // checked as a USB printer node, else as the pseudo-terminal it is
    std::deque<int> reads;    // what the first reads return
    bool reply;               // the printer sent "00000002OK" before the reads
    bool unplugged;           // the other side is gone before the reads
    const char* error;        // "" when the frame is read whole
  };
  const Case cases[] = {
      {"a zero-length packet before the reply", true, {kZero}, true, false, ""},
      {"a zero-length packet inside the reply", true, {kReal, kZero, kZero}, true, false, ""},
      {"a zero-length packet and no reply", true, {kZero}, false, false, "no reply within 200 ms"},
      {"0 bytes on a serial line", false, {kZero}, true, false,
       "the reply stopped after 0 of the 8 length characters: the line hung up"},
      {"ENODEV", true, {ENODEV}, true, false, "the reply stopped after 0 of the 8 length characters: the printer was unplugged"},
      {"POLLHUP", true, {EAGAIN}, false, true,
       "the reply stopped after 0 of the 8 length characters: the printer was unplugged"},
      {"a serial line's hang-up", false, {EAGAIN}, false, true,
       "the reply stopped after 0 of the 8 length characters: the line hung up"},
      {"a one-way printer", true, {EINVAL}, true, false,
       "the reply stopped after 0 of the 8 length characters: this printer is one-way: it cannot answer queries"},
      {"EINVAL on a serial line", false, {EINVAL}, true, false,
       "the reply stopped after 0 of the 8 length characters: invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    CheckedDevice node;
    std::string error;
    ASSERT_TRUE(CheckDevicePath(ptsname(master), false, &node, &error)) << error;
    if (c.usb) node.kind = kUsbPrinterKind;
    Line line(kTimeoutMs, ScriptedRead);
    ASSERT_TRUE(line.OpenDevice(node, &error)) << error;
    if (c.reply) {
      ASSERT_EQ(write(master, "00000002OK", 10), 10);
    }
    if (c.unplugged) close(master), master = -1;
    script = c.reads;
    const auto start = std::chrono::steady_clock::now();
    line.StartReply();
    unsigned char reply[16] = {};
    const FrameResult frame = ReadFrame(line, reply, sizeof reply);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(frame.error, c.error);
    EXPECT_EQ(frame.ok, *c.error == '\0');
    if (frame.ok) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), frame.stored), "00000002OK");
    }
    EXPECT_TRUE(script.empty()) << "a scripted read was not made";
    if (std::string(c.error).find("within") != std::string::npos) {
      EXPECT_GE(elapsed, kTimeoutMs - 5) << "gave up before the deadline";
    } else {
      EXPECT_LT(elapsed, kTimeoutMs) << "waited for the deadline";
    }
    if (master >= 0) close(master);
  }
}

}  // namespace
}  // namespace zirori::device
