// TUMONIO.DLL of transports/device under Wine. With device_wine_check.sh:
// against the Linux zirori-printer, on a COM port that Wine links to its
// pseudo-terminal and on its loopback TCP port, checked against the
// printer's log; the script names them, the log and the line fault it has
// set in the environment (ZIRORI_WINE_*). Without them, the cases that need
// no printer: refused names, no USB printer found, and a USB printer's line
// through the read seam.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <thread>

#include "ZiRoriTransport.h"
#include "crc32.h"
#include "device_transport.h"
#include "frame_reader.h"
#include "line_io.h"
#include "module_loader.h"
#include "platform/environment.h"
#include "printer_log_file.h"
#include "wire.h"

namespace zirori::device_test {
using device::CheckedDevice;
using device::FrameResult;
using device::kUsbPrinterKind;
using device::ReadFrame;
namespace {

// The texts expected below spell this value and its triple out ("within 400 ms", "for 1200 ms"),
// so a change here must be made in those strings too, and it must stay well under the script's
// delay=1200.
constexpr int kTimeoutMs = 400;
constexpr int kSlackMs = 1500;  // Wine's process and its server on a loaded machine
constexpr int kLockWaitMs = 3 * kTimeoutMs;

std::string Setting(const char* name) { return platform::EnvironmentValue(name); }

// What the script set up.
struct Printer {
  // An empty field means that the script did not set that part up; the cases test for it with
  // empty() and skip.
  std::string com = Setting("ZIRORI_WINE_COM");    // "COM21", linked to the printer's pty
  std::string tcp = Setting("ZIRORI_WINE_TCP");    // "127.0.0.1:PORT"
  std::string log = Setting("ZIRORI_WINE_LOG");    // the printer's log, as Wine names it
  std::string fault = Setting("ZIRORI_WINE_FAULT");
  std::string full = Setting("ZIRORI_WINE_FULL");  // a listener's port whose backlog is full
  std::string folder = Setting("ZIRORI_WINE_WORK");
};
// Reads the environment once, on first use. A variable changed after that is not seen here.
const Printer& Given() {
  static const Printer printer;
  return printer;
}

// One way to reach the printer. The lock path has to equal the one the transport uses for this
// name, because the lock cases compete with it for that very file.
struct Line {
  const char* kind;  // as the printer's log names it
  std::string name;
  std::string lock;  // its lock file
};

// Calls the transport DLL through its exported functions, found by name at run time. Results are 1
// for success and 0 for failure; the reason for a failure is fetched separately with Error(), so
// read it before the next call.
class Transport {
 public:
  // When the module does not load, the three pointers stay null and loaded() reports it. Nothing
  // may be called before that check, which SetUp makes for each case.
  Transport() {
    module_ = host::LoadModule(host::TransportPath("device"));
    if (module_ == nullptr) return;
    entry_ = reinterpret_cast<ZiRoriMonitorIoControl>(host::FindSymbol(module_, ZIRORI_TRANSPORT_ENTRY));
    error_ = reinterpret_cast<ZiRoriMonitorText>(host::FindSymbol(module_, ZIRORI_MONITOR_LAST_ERROR));
    notice_ = reinterpret_cast<ZiRoriMonitorText>(host::FindSymbol(module_, ZIRORI_MONITOR_LAST_NOTICE));
  }
  bool loaded() const { return entry_ != nullptr && error_ != nullptr && notice_ != nullptr; }
  // Widens the name character by character, which is right for plain ASCII port names. `count`
  // starts at 0 and is what cuts the reply to length, so bytes of `out` that were not filled in
  // never reach the caller.
  int32_t Call(const std::string& name, uint32_t code, const std::string& bytes, std::string* reply = nullptr) const {
    const std::wstring wide(name.begin(), name.end());
    char out[4096];
    uint32_t count = 0;
    const int32_t result = entry_(wide.c_str(), code, bytes.data(), static_cast<uint32_t>(bytes.size()), out, sizeof out, &count);
    if (reply != nullptr) reply->assign(out, count);
    return result;
  }
  int32_t Write(const std::string& name, const std::string& bytes) const {
    return Call(name, ZIRORI_WRITE_CONTROL_CODE, bytes);
  }
  std::string Error() const { return error_(); }
  std::string Notice() const { return notice_(); }

 private:
  host::ModuleHandle module_ = nullptr;
  ZiRoriMonitorIoControl entry_ = nullptr;
  ZiRoriMonitorText error_ = nullptr;
  ZiRoriMonitorText notice_ = nullptr;
};
// One instance serves the whole run, so the module is loaded once and its state, such as a payload
// still waiting for its next piece, carries over from call to call and from case to case.
const Transport& Device() {
  static const Transport transport;
  return transport;
}

// A status query's block: a length field of spaces.
std::string Status() { return wire::CommandHeader("PSTATUS", -1); }

// Cuts to whole milliseconds: 399.9 ms counts as 399. Checks against a lower bound therefore leave
// a few milliseconds of margin.
int64_t Milliseconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// Gives each case the same starting point: the short timeout, a lock folder, an empty port map and
// no pending notice. The module is already loaded when the later cases set these variables, so the
// cases rely on it reading them at call time.
class WineDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Device().loaded()) << host::LastLoadError();
    platform::SetEnvironmentValue(ZIRORI_DEVICE_TIMEOUT_VARIABLE, std::to_string(kTimeoutMs));
    folder_ = Given().folder.empty() ? platform::EnvironmentValue("TEMP") : Given().folder;
    locks_ = folder_ + "\\locks";
    // The result is ignored on purpose of repetition: after the first case the folder exists and
    // the call fails without harm.
    CreateDirectoryA(locks_.c_str(), nullptr);
    platform::SetEnvironmentValue(ZIRORI_DEVICE_LOCK_DIR_VARIABLE, locks_);
    // Drops the names that an earlier case mapped.
    WriteMap("");
    Device().Notice();  // a notice an earlier case left is not this case's
  }
  // The stream is a temporary, closed at the end of its statement, so the file is complete before
  // the variable points to it. Binary mode keeps "\n" as a single byte.
  void WriteMap(const std::string& text) {
    const std::string map = folder_ + "\\ports.conf";
    std::ofstream(map, std::ios::binary) << text;
    platform::SetEnvironmentValue(ZIRORI_DEVICE_PORTS_VARIABLE, map);
  }
  // The printer's lines, or a skip when the script has not set the printer up with `fault`.
  bool Lines(const char* fault, std::vector<Line>* lines) {
    // The fault must match to the letter, parameter included: "delay=1200" does not match "delay".
    if (Given().com.empty() || Given().fault != fault) return false;
    const std::string port = Given().tcp.substr(Given().tcp.find(':') + 1);
    *lines = {{"pty", Given().com, locks_ + "\\zirori-" + Lower(Given().com) + ".lock"},
              {"tcp", "IP_" + Given().tcp, locks_ + "\\zirori-tcp-127.0.0.1-" + port + ".lock"}};
    return true;
  }
  static std::string Lower(std::string text) {
    // The cast to unsigned char matters: tolower is undefined for negative values other than EOF.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
  // The printer's log lines after the first `skip`, once there are `count`.
  static std::vector<std::string> NewLog(std::size_t skip, std::size_t count) {
    // Asks for the old lines and the new ones together. With skip 5 and count 4 it wants 9 lines,
    // then cuts the first 5.
    std::vector<std::string> lines = LogLines(Given().log, skip + count, 3000);
    // The min covers a log that is shorter than `skip`; erasing past the end would be undefined.
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(skip, lines.size())));
    return lines;
  }
  static std::size_t LogSize() { return LogLines(Given().log, 0, 0).size(); }

  std::string folder_;
  std::string locks_;
};

// Declares `lines` in the case's own scope, and GTEST_SKIP returns from the function it stands in,
// so this belongs at the top of a test body. `fault` must be a string literal, as it is joined to
// the message at compile time.
#define NEED_PRINTER(fault)                                                             \
  std::vector<Line> lines;                                                              \
  if (!Lines(fault, &lines)) GTEST_SKIP() << "run by device_wine_check.sh with fault " fault

// Builds the log line expected for one command: "received pty 8 CRC PMNT_WTCOUNTERP_SET" for the
// payload "00004321". The size and checksum stand for the content, so a payload of a megabyte is
// compared through one short line.
std::string Received(const char* kind, const std::string& payload, const char* name) {
  return std::string("received ") + kind + " " + std::to_string(payload.size()) + " " +
         wire::Crc32Text(wire::Crc32(0, payload.data(), payload.size())) + " " + name;
}

// Sends one counter command in two pieces, a large upload, an empty upload and a query over each
// line, then compares the printer's log. The log must show four whole commands in that order,
// however the bytes were cut up on the way.
TEST_F(WineDeviceTest, WritesInPiecesReachThePrinterWholeWithEveryByteValue) {
  NEED_PRINTER("none");
  // The first 1024 bytes run through the values 0 to 255 four times, so bytes that a line might
  // treat as control characters, such as NUL, CR or XON, are in the data.
  std::string image;
  for (int round = 0; round < 4; ++round) {
    for (int value = 0; value < 256; ++value) image += static_cast<char>(value);
  }
  // Fills up to 1048583 bytes with a repeatable pattern: the product wraps at 32 bits and its top
  // byte is used. The 7 bytes over 1 MiB make the last piece a short one.
  for (uint32_t i = 0; image.size() < (1u << 20) + 7; ++i) image += static_cast<char>((i * 2654435761u) >> 24);
  // Cuts the header after the name, so the length field can go out as a piece of its own.
  const std::string head = wire::CommandHeader("PFW_UPDFLASH_PROGRAM", 0).substr(0, 1 + wire::kNameSize);
  for (const Line& line : lines) {
    SCOPED_TRACE(line.kind);
    // The log grows through the whole run; only lines after this point belong to this line's
    // commands.
    const std::size_t before = LogSize();
    // A 32-byte head, then its value.
    EXPECT_EQ(Device().Write(line.name, wire::CommandHeader("PMNT_WTCOUNTERP_SET", 8)), 1) << Device().Error();
    EXPECT_EQ(Device().Write(line.name, "00004321"), 1) << Device().Error();
    // ESC and the name, the length, then the data in pieces of 64 KiB.
    EXPECT_EQ(Device().Write(line.name, head), 1) << Device().Error();
    EXPECT_EQ(Device().Write(line.name, wire::LengthField(image.size())), 1) << Device().Error();
    // 16 pieces of 65536 bytes and a last one of 7. ASSERT ends the case at the first failure,
    // since later pieces would no longer belong to a running command.
    for (std::size_t at = 0; at < image.size(); at += 65536) {
      ASSERT_EQ(Device().Write(line.name, image.substr(at, 65536)), 1) << at << ": " << Device().Error();
    }
    // An upload of size 0: its empty data piece after "00000000" completed it.
    EXPECT_EQ(Device().Write(line.name, head), 1) << Device().Error();
    EXPECT_EQ(Device().Write(line.name, wire::LengthField(0)), 1) << Device().Error();
    EXPECT_EQ(Device().Write(line.name, ""), 1) << Device().Error();
    std::string reply;
    // The query follows straight after the empty upload, so it also shows that this upload was
    // complete: otherwise its bytes could be taken for payload.
    EXPECT_EQ(Device().Call(line.name, ZIRORI_QUERY_CONTROL_CODE, Status(), &reply), 1) << Device().Error();
    const std::vector<std::string> wanted = {Received(line.kind, "00004321", "PMNT_WTCOUNTERP_SET"),
                                             Received(line.kind, image, "PFW_UPDFLASH_PROGRAM"),
                                             Received(line.kind, "", "PFW_UPDFLASH_PROGRAM"),
                                             Received(line.kind, "", "PSTATUS")};
    EXPECT_EQ(NewLog(before, wanted.size()), wanted);
  }
}

TEST_F(WineDeviceTest, StaleBytesOnTheLineAreDroppedBeforeTheNextCommand) {
  // Bytes that answer no command after each reply, or a reply longer than announced.
  std::vector<Line> lines;
  // The second call runs only if the first did not match, and a call that does not match leaves
  // `lines` untouched.
  if (!Lines("unsolicited", &lines) && !Lines("long", &lines)) {
    GTEST_SKIP() << "run by device_wine_check.sh with the fault unsolicited or long";
  }
  for (const Line& line : lines) {
    SCOPED_TRACE(line.kind);
    std::string first;
    std::string second;
    // Two identical queries: leftovers of the first would show up as a different or broken second
    // reply.
    ASSERT_EQ(Device().Call(line.name, ZIRORI_QUERY_CONTROL_CODE, Status(), &first), 1) << Device().Error();
    ASSERT_EQ(Device().Call(line.name, ZIRORI_QUERY_CONTROL_CODE, Status(), &second), 1) << Device().Error();
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(second, first) << "a byte of the stale ones was taken for the reply";
    // On the serial line the bytes behind the first reply waited for the second exchange.
    const std::string notice = Device().Notice();
    // Read after the second exchange, because that is where the pty's leftovers are met. The tcp
    // line must give no such notice.
    if (std::string(line.kind) == "pty") {
      EXPECT_NE(notice.find("stale bytes waiting on \\\\.\\" + Given().com), std::string::npos) << notice;
    } else {
      EXPECT_EQ(notice.find("stale"), std::string::npos) << notice;
    }
  }
}

// The printer runs with one fault at a time, so one row at most applies: rows that do not match
// are passed over, the matching one is run over both lines, and then the case returns. Reaching
// the end means that no row matched.
TEST_F(WineDeviceTest, ALineFaultFailsTheExchangeWithinTheTimeout) {
  struct Case {
    const char* fault;
    const char* pty_reason;
    const char* tcp_reason;
    bool waits;  // the failure comes only when the timeout is up
  };
  const Case cases[] = {
      {"delay=1200", "no reply within 400 ms", "no reply within 400 ms", true},
      {"cut", "the reply stopped after", "the reply stopped after", true},
      {"garbage", "is not 8 decimal digits", "is not 8 decimal digits", false},
      // The printer sends half a frame, then drops the pty (and opens a new one) or closes the connection.
      {"hangup", "the line hung up", "the printer closed the connection", false},
  };
  for (const Case& c : cases) {
    std::vector<Line> lines;
    if (!Lines(c.fault, &lines)) continue;
    for (const Line& line : lines) {
      SCOPED_TRACE(std::string(c.fault) + " over " + line.kind);
      const auto start = std::chrono::steady_clock::now();
      std::string reply;
      EXPECT_EQ(Device().Call(line.name, ZIRORI_QUERY_CONTROL_CODE, Status(), &reply), 0);
      const int64_t elapsed = Milliseconds(start);
      const std::string reason = std::string(line.kind) == "pty" ? c.pty_reason : c.tcp_reason;
      // Looks for the port name with a space behind it, as in "COM21 (", so the message must name
      // the port as the caller gave it.
      EXPECT_NE(Device().Error().find(line.name + " "), std::string::npos) << Device().Error();
      EXPECT_NE(Device().Error().find(reason), std::string::npos) << Device().Error();
      if (c.waits) {
        EXPECT_GE(elapsed, kTimeoutMs - 5);
        EXPECT_LT(elapsed, kTimeoutMs + kSlackMs);
      } else {
        // No slack here: a fault that can be seen at once must be reported before the deadline.
        EXPECT_LT(elapsed, kTimeoutMs);
      }
      std::printf("measured: %s over %s failed after %lld ms (timeout %d ms): %s\n", c.fault, line.kind,
                  static_cast<long long>(elapsed), kTimeoutMs, Device().Error().c_str());
    }
    return;
  }
  GTEST_SKIP() << "run by device_wine_check.sh with a line fault";
}

// Holds a lock file as another process's exchange would.
class HeldLock {
 public:
  // Opens with full sharing, so the transport can still open the same file and the conflict comes
  // from the byte lock alone. OPEN_ALWAYS creates the file if no exchange has made it yet. The
  // lock covers one byte at offset 0 and is tried without waiting, so held() is false when someone
  // else has it. Windows ties such locks to the handle, so it also conflicts with the transport in
  // this same process.
  explicit HeldLock(const std::string& path) {
    handle_ = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED at {};
    held_ = handle_ != INVALID_HANDLE_VALUE &&
            LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
  }
  // Closing the handle also gives up the lock.
  ~HeldLock() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  bool held() const { return held_; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool held_ = false;
};

// Holds the printer's lock, checks that a write gives up as busy after three timeouts (1200 ms)
// with nothing sent, then lets go and checks that the same write succeeds.
TEST_F(WineDeviceTest, AnExchangeWaitsForThePrintersLockABoundedTime) {
  NEED_PRINTER("none");
  for (const Line& line : lines) {
    SCOPED_TRACE(line.kind);
    const std::size_t before = LogSize();
    {
      // The inner block ends this hold before the write is tried again below.
      HeldLock other(line.lock);
      ASSERT_TRUE(other.held()) << line.lock;
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(Device().Write(line.name, wire::CommandHeader("PCNTRL CUTTER", 8) + "00000002"), 0);
      const int64_t elapsed = Milliseconds(start);
      EXPECT_NE(Device().Error().find("busy: another exchange held the printer's lock for 1200 ms"), std::string::npos)
          << Device().Error();
      EXPECT_GE(elapsed, kLockWaitMs - 5);
      EXPECT_LT(elapsed, kLockWaitMs + kSlackMs);
      std::printf("measured: the lock held by another over %s: busy after %lld ms\n", line.kind,
                  static_cast<long long>(elapsed));
      // Checked while the lock is still held: a refused command must not have reached the printer
      // even in part.
      EXPECT_EQ(LogLines(Given().log, 0, 0).size(), before) << "the printer received a command during the hold";
    }
    EXPECT_EQ(Device().Write(line.name, wire::CommandHeader("PCNTRL CUTTER", 8) + "00000002"), 1) << Device().Error();
    EXPECT_EQ(NewLog(before, 1), std::vector<std::string>{Received(line.kind, "00000002", "PCNTRL CUTTER")});
  }
}

// Announces 1000 bytes, sends 400 and then stays silent. The transport has to give the payload up
// by itself, with no further call to prompt it, and release the lock.
TEST_F(WineDeviceTest, APayloadWhoseNextPieceNeverComesIsAbandonedAndItsLockFreed) {
  NEED_PRINTER("none");
  const Line& tcp = lines[1];  // a serial line has no boundary that would make the printer drop it
  const std::size_t before = LogSize();
  ASSERT_EQ(Device().Write(tcp.name, wire::CommandHeader("PFW_UPDFLASH_PROGRAM", 1000)), 1) << Device().Error();
  ASSERT_EQ(Device().Write(tcp.name, std::string(400, 'u')), 1) << Device().Error();
  // The clock starts after the last piece has returned, so it may start a little later than the
  // transport's own timeout. The lower bound below allows 50 ms for that.
  const auto start = std::chrono::steady_clock::now();
  bool freed = false;
  while (!freed && Milliseconds(start) < kTimeoutMs + kSlackMs) {
    // The temporary tries the lock and lets go at the end of the statement, so a successful probe
    // does not block the query that follows. The loop ends after 1900 ms at the latest.
    freed = HeldLock(tcp.lock).held();
    if (!freed) Sleep(5);
  }
  const int64_t elapsed = Milliseconds(start);
  EXPECT_TRUE(freed);
  EXPECT_GE(elapsed, kTimeoutMs - 50);
  std::printf("measured: the lock of an abandoned payload was free %lld ms after its last piece\n",
              static_cast<long long>(elapsed));
  // 400 of the 1000 announced bytes arrived before the connection ended.
  EXPECT_EQ(NewLog(before, 1), std::vector<std::string>{"dropped tcp connection-ended 400 1000 PFW_UPDFLASH_PROGRAM"});
  std::string reply;
  // The abandoned payload must not spoil the next exchange, and its notice is looked for after
  // that exchange.
  EXPECT_EQ(Device().Call(tcp.name, ZIRORI_QUERY_CONTROL_CODE, Status(), &reply), 1) << Device().Error();
  EXPECT_NE(Device().Notice().find("abandoned (its next piece did not come within the timeout); its connection was "
                                   "closed, so the printer discards it"),
            std::string::npos);
}

// With the listener's backlog full, the connect is left unanswered, so the transport's own timeout
// has to end it.
TEST_F(WineDeviceTest, AConnectionThatIsNeverAcceptedTimesOut) {
  if (Given().full.empty()) GTEST_SKIP() << "run by device_wine_check.sh with a listener whose backlog is full";
  const std::string name = "IP_127.0.0.1:" + Given().full;
  const auto start = std::chrono::steady_clock::now();
  std::string reply;
  EXPECT_EQ(Device().Call(name, ZIRORI_QUERY_CONTROL_CODE, Status(), &reply), 0);
  const int64_t elapsed = Milliseconds(start);
  EXPECT_EQ(Device().Error(), name + " (tcp://127.0.0.1:" + Given().full + "): no connection within 400 ms");
  EXPECT_GE(elapsed, kTimeoutMs - 5);
  EXPECT_LT(elapsed, kTimeoutMs + kSlackMs);
  std::printf("measured: a connect to a full backlog failed after %lld ms\n", static_cast<long long>(elapsed));
}

// Tries names that lead to no printer, directly and through the port map, and expects a specific
// refusal well before the timeout. The expected texts count 0 USB printer interfaces, so the case
// needs a system without a USB printer.
TEST_F(WineDeviceTest, NamesThatAreNoPrinterFailBeforeAnythingIsOpened) {
  // Each map line is a name, a space and its target. DISK shows that a mapped target is held to
  // the same rule as a name given directly.
  WriteMap("FRONT usb:04b8:0202\nBYPATH \\\\?\\usb#vid_04b8&pid_0202#X1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}\n"
           "DISK \\\\.\\PhysicalDrive0\n");
  struct Case {
    const char* name;
    const char* error;
  };
  const Case cases[] = {
      {"\\\\.\\PhysicalDrive0", "\\\\.\\PhysicalDrive0: refused: not a COM port or a USB printer interface"},
      {"\\\\.\\pipe\\zirori", "\\\\.\\pipe\\zirori: refused: not a COM port or a USB printer interface"},
      {"\\\\.\\C:", "\\\\.\\C:: refused: not a COM port or a USB printer interface"},
      {"DISK", "DISK (\\\\.\\PhysicalDrive0): refused: not a COM port or a USB printer interface"},
      {"USB001", "USB001: no USB printer found: none of the 0 USB printer interfaces of this system is on the port USB001"},
      {"FRONT", "FRONT (usb:04b8:0202): no USB printer found: none of the 0 USB printer interfaces of this system is "
                "usb:04b8:0202"},
      {"BYPATH", "no USB printer found: none of the 0 USB printer interfaces of this system is \\\\?\\usb#vid_04b8"},
      {"COM0", "unknown port name \"COM0\"; accepted port names: USB001"},
      {"LPT1", "unknown port name \"LPT1\""},
  };
  // Errors are compared by part, because some rows give just a piece of the message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Device().Write(c.name, Status()), 0);
    EXPECT_NE(Device().Error().find(c.error), std::string::npos) << Device().Error();
    EXPECT_LT(Milliseconds(start), kTimeoutMs);
  }
  // A COM port that does not exist fails at once too.
  EXPECT_EQ(Device().Write("COM199", Status()), 0);
  EXPECT_EQ(Device().Error(), "COM199 (\\\\.\\COM199): no such device");
  // A relative folder must be refused. The next case's SetUp puts the absolute one back.
  platform::SetEnvironmentValue(ZIRORI_DEVICE_LOCK_DIR_VARIABLE, "locks");
  EXPECT_EQ(Device().Write("COM199", Status()), 0);
  EXPECT_NE(Device().Error().find("ZIRORI_LOCK_DIR=locks is refused: the absolute path of an existing folder is needed"),
            std::string::npos)
      << Device().Error();
}

// The USB printer's reads through the line's seam: a file stands in for the
// interface (the writes land in it), a scripted read for what the printer
// class driver returns.
std::deque<std::pair<unsigned long, std::string>> script;  // (error, bytes) per read

// Plays one entry of `script` per read. Once the script is used up it behaves like a quiet
// printer, waiting 20 ms at most before it reports a timeout, so the caller's loop neither spins
// nor overshoots its deadline by much.
unsigned long ScriptedRead(void*, void*, void* buffer, unsigned long size, int wait_ms, unsigned long* got) {
  *got = 0;
  if (script.empty()) {
    Sleep(static_cast<DWORD>(std::min(wait_ms, 20)));
    return ERROR_SEM_TIMEOUT;
  }
  // Copies the entry, so it stays valid after pop_front.
  auto [error, bytes] = script.front();
  script.pop_front();
  *got = static_cast<unsigned long>(std::min<std::size_t>(size, bytes.size()));
  std::memcpy(buffer, bytes.data(), *got);
  // Puts back what did not fit: a read of 8 bytes from "00000002OK" gets "00000002", and the next
  // read gets "OK".
  if (*got < bytes.size()) script.push_front({0, bytes.substr(*got)});
  return error;
}

// A read of 0 bytes must count neither as the end of the reply nor as a hang-up. The reader goes
// on until the frame is whole, the deadline passes or a real error comes.
TEST_F(WineDeviceTest, AUsbPrintersReadsOfZeroBytesComeBeforeItsReply) {
  struct Case {
    const char* what;
    std::deque<std::pair<unsigned long, std::string>> reads;
    const char* error;  // "" when the frame is read whole
  };
  const Case cases[] = {
      {"0 bytes, then the reply", {{0, ""}, {0, ""}, {0, "00000002OK"}}, ""},
      {"0 bytes inside the reply", {{0, "0000"}, {0, ""}, {0, "0002O"}, {0, ""}, {0, "K"}}, ""},
      {"0 bytes and no reply", {{0, ""}, {0, ""}}, "no reply within 400 ms"},
      {"unplugged", {{0, ""}, {ERROR_DEVICE_NOT_CONNECTED, ""}},
       "the reply stopped after 0 of the 8 length characters: the printer was unplugged"},
  };
  const std::string stand_in = folder_ + "\\usb-printer.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Creates the file, or empties it, so it can be opened and the comparison at the end sees this
    // case's bytes alone.
    std::ofstream(stand_in, std::ios::binary | std::ios::trunc).close();
    CheckedDevice device;
    device.resolved = stand_in;
    // Filled in by hand, since a plain file is no USB printer interface; the kind is what selects
    // the USB handling.
    device.kind = kUsbPrinterKind;
    device.lock_key = "usb-stand-in";
    std::string error;
    {
      // Written with its namespace because the struct Line above hides the transport's class.
      zirori::device::Line line(kTimeoutMs, ScriptedRead);
      ASSERT_TRUE(line.OpenDevice(device, &error)) << error;
      ASSERT_TRUE(line.WriteAll(reinterpret_cast<const unsigned char*>(Status().data()), Status().size(), &error)) << error;
      ASSERT_TRUE(line.Finish(&error)) << error;
      // Set after the write, so a read made while opening or writing cannot use up this case's
      // answers.
      script = c.reads;
      line.StartReply();
      unsigned char reply[16];
      const auto start = std::chrono::steady_clock::now();
      const FrameResult frame = ReadFrame(line, reply, sizeof reply);
      EXPECT_EQ(frame.ok, std::string(c.error).empty()) << frame.error;
      // An empty `error` is found in any text, so for the good rows the check of frame.ok is the
      // one that counts.
      EXPECT_NE(frame.error.find(c.error), std::string::npos) << frame.error;
      if (frame.ok) {
        // The stored frame includes its length field: 8 digits and 2 bytes of data, 10 in all.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply), frame.stored), "00000002OK");
      } else if (frame.error.find("within") != std::string::npos) {
        EXPECT_GE(Milliseconds(start), kTimeoutMs - 5);
      }
    }
    // The line went out of scope above, so its handle is closed before the file is read back. It
    // must hold the status query and nothing else.
    std::ifstream written(stand_in, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), Status());
  }
}

}  // namespace
}  // namespace zirori::device_test
