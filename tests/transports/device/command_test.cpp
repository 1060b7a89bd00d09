// Commands that go out in pieces, against zirori-printer over a real
// pseudo-terminal and a real loopback socket: a payload left waiting gives
// its lock up within the timeout, a forked child holds no lock, a new head
// or a query abandons what was left unfinished, bytes that begin no command
// fail, a device open elsewhere is waited for, and a write succeeds only
// once its bytes have left.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "crc32.h"
#include "device_fixture.h"
#include "wire.h"

namespace zirori::device_test {
namespace {

// ESC and the name: the first piece of an upload.
std::string UploadHead(const char* name) { return wire::CommandHeader(name, 0).substr(0, 1 + wire::kNameSize); }

class CommandTest : public DeviceLineTest {
 protected:
  // Whoever holds this holds the printer: the pty itself, or the TCP endpoint's lock file.
  std::string LockPath(const Line& line) const {
    if (std::string(line.kind) == "pty") return printer_.pty;
    return TcpLock();
  }
  // The value at `pointer` of the printer's state once it is `expected`, or after 2 s.
  Json Eventually(const std::string& pointer, const Json& expected) {
    Json value;
    for (int i = 0; i < 400; ++i) {
      if (std::filesystem::exists(state_) && (value = PortValue(kKey, pointer)) == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return value;
  }
  // A firmware upload of 1000 bytes whose payload has begun: it holds the line.
  void BeginUpload(const Line& line) {
    ASSERT_EQ(Piece(line.name, UploadHead("PFW_UPDFLASH_PROGRAM")), 1) << LastError();
    ASSERT_EQ(Piece(line.name, wire::LengthField(1000)), 1) << LastError();
    ASSERT_EQ(Piece(line.name, std::string(400, 'd')), 1) << LastError();
  }
};

// How long until the lock at `path` can be taken, polling every 5 ms; -1
// when it is still held after `within_ms`.
int64_t LockFreeAfter(const std::string& path, int within_ms) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int64_t elapsed = -1;
  while (Milliseconds(start) < within_ms) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      elapsed = Milliseconds(start);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  close(fd);
  return elapsed;
}

// Runs `body` in a child process; its exit code, or -1 when it did not end within 20 s.
int InChild(const std::function<int()>& body) {
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  for (int waited = 0; waited < 20000; waited += 5) {
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1;
}

TEST_F(CommandTest, APayloadLeftWaitingGivesItsLockUpWithinTheTimeout) {
  // TCP first: the printer serves its other line only once the pty's command is whole.
  std::reverse(lines_.begin(), lines_.end());
  for (const Line& line : lines_) {
    SCOPED_TRACE(line.kind);
    const bool tcp = std::string(line.kind) == "tcp";
    const std::size_t from = LogSize();
    const auto start = std::chrono::steady_clock::now();  // before the last piece, which sets the deadline
    BeginUpload(line);
    // Another process waits for the printer, and no further call comes from this one.
    const int64_t after = LockFreeAfter(LockPath(line), kTimeoutMs + kSlackMs);
    ASSERT_GE(after, 0) << "the lock was still held " << kTimeoutMs + kSlackMs << " ms after the last piece";
    EXPECT_GE(Milliseconds(start), kTimeoutMs - 5);
    std::printf("measured: over %s the lock of a payload left waiting was free %lld ms after the host's last call (timeout %d ms)\n",
                line.kind, static_cast<long long>(after), kTimeoutMs);
    if (tcp) {
      // A second process then has the printer: a whole exchange of its own.
      EXPECT_EQ(InChild([] { return Loaded().api.GetStatus(Loaded().api.PortInitialize(u"TCP")) == 0x00010001 ? 0 : 1; }),
                0);
    }
    // This host lives on; its next exchange tells what became of the command.
    const PortHandle port = Port(line.name);
    const int32_t status = api().GetStatus(port);
    EXPECT_NE(LastNotice().find(line.name + " (" + Location() +
                                "): a command left unfinished was abandoned (its next piece did not come within the timeout)"),
              std::string::npos)
        << LastNotice();
    if (tcp) {
      EXPECT_EQ(status, 0x00010001) << LastError();
      EXPECT_NE(LastNotice().find("its connection was closed, so the printer discards it"), std::string::npos) << LastNotice();
      const std::vector<printer::LogEntry> log = AwaitLog(from, 3);
      ASSERT_EQ(log.size(), 3u);
      EXPECT_EQ(printer::LogLine(log[0]), "dropped tcp connection-ended 400 1000 PFW_UPDFLASH_PROGRAM");
      EXPECT_EQ(printer::LogLine(log[1]), "received tcp 0 00000000 PSTATUS");  // the other process's
      EXPECT_EQ(printer::LogLine(log[2]), "received tcp 0 00000000 PSTATUS");
    } else {
      // A serial line has no boundary: the printer counts the status query as payload.
      EXPECT_NE(LastNotice().find("the printer may have taken its start"), std::string::npos) << LastNotice();
    }
  }
}

TEST_F(CommandTest, AForkedChildHoldsNoLine) {
  for (const Line& line : lines_) {
    SCOPED_TRACE(line.kind);
    BeginUpload(line);
    const std::string lock = LockPath(line);
    int release[2];
    ASSERT_EQ(pipe(release), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // No descriptor of the line or the lock is left open here.
      int held = 0;
      for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        held += !error && target == lock;
      }
      char byte;
      while (read(release[0], &byte, 1) < 0 && errno == EINTR) {
      }
      std::exit(held == 0 ? 0 : 1);  // the module's exit path too, which must not wait for the parent's timer
    }
    close(release[0]);
    // The parent finishes its command: the printer is free although the child lives on.
    EXPECT_EQ(Piece(line.name, std::string(600, 'd')), 1) << LastError();
    EXPECT_GE(LockFreeAfter(lock, 50), 0) << "the child kept the lock";
    EXPECT_EQ(write(release[1], "x", 1), 1);
    close(release[1]);
    int status = -1;
    for (int waited = 0; waited < 10000 && waitpid(child, &status, WNOHANG) == 0; waited += 5) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!WIFEXITED(status)) kill(child, SIGKILL), waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child held the line or did not end";
    EXPECT_EQ(Eventually("/firmware_image/size", 1000), 1000);
    EditPort(kKey, {{"firmware_image", {{"size", 0}}}});
  }
}

TEST_F(CommandTest, ANewHeadOrAQueryAbandonsWhatWasLeftUnfinished) {
  for (const Line& line : lines_) {
    SCOPED_TRACE(line.kind);
    std::filesystem::remove(state_);
    // A head whose value never came, and a head cut short: nothing of them
    // was sent, and the next command goes out whole.
    const std::string heads[] = {wire::CommandHeader("PMNT_WTCOUNTERP_SET", 8),
                                 UploadHead("PTBL_WTCTRLD_UPDATE_QN").substr(0, 10)};
    for (const std::string& head : heads) {
      ASSERT_EQ(Piece(line.name, head), 1) << LastError();
      EXPECT_EQ(Piece(line.name, wire::CommandHeader("PCNTRL CUTTER", 8)), 1) << LastError();
      EXPECT_NE(LastNotice().find("abandoned (a new command began) before any of it was sent"), std::string::npos)
          << LastNotice();
      EXPECT_EQ(Piece(line.name, "00000003"), 1) << LastError();
      EXPECT_EQ(Eventually("/cutter_mode", 3), 3);
      EditPort(kKey, {{"cutter_mode", 0}});
    }
    EXPECT_EQ(PortValue(kKey, "/numbers/CP"), 0);
  }
  // Over TCP a payload begun goes with its connection: a new head or a query
  // after it reaches the printer whole.
  const PortHandle tcp = Port("TCP");
  const std::size_t from = LogSize();
  BeginUpload(lines_[1]);
  EXPECT_EQ(Piece("TCP", wire::CommandHeader("PMNT_WTCOUNTERP_SET", 8)), 1) << LastError();
  EXPECT_NE(LastNotice().find("(a new command began); its connection was closed"), std::string::npos) << LastNotice();
  EXPECT_EQ(Piece("TCP", "00004321"), 1) << LastError();
  EXPECT_EQ(api().GetCounterP(tcp), 4321) << LastError();
  BeginUpload(lines_[1]);
  EXPECT_EQ(api().GetCounterP(tcp), 4321) << LastError();
  EXPECT_NE(LastNotice().find("(a query came); its connection was closed"), std::string::npos) << LastNotice();
  EXPECT_EQ(PortValue(kKey, "/firmware_image/size"), 0) << "an abandoned upload was applied";
  std::vector<std::string> log;
  for (const printer::LogEntry& entry : AwaitLog(from, 5)) log.push_back(printer::LogLine(entry));
  const std::vector<std::string> expected = {
      "dropped tcp connection-ended 400 1000 PFW_UPDFLASH_PROGRAM", "received tcp 8 " + wire::Crc32Text(wire::Crc32(0, "00004321", 8)) + " PMNT_WTCOUNTERP_SET",
      "received tcp 0 00000000 PMNT_RDCOUNTER_P", "dropped tcp connection-ended 400 1000 PFW_UPDFLASH_PROGRAM",
      "received tcp 0 00000000 PMNT_RDCOUNTER_P"};
  EXPECT_EQ(log, expected);
}

TEST_F(CommandTest, BytesThatBeginNoCommandFailAndAnEmptyWriteOpensNothing) {
  struct Case {
    const char* what;
    std::string bytes;
    int32_t result;
    const char* error;
  };
  const Case cases[] = {
      {"an empty write", "", 1, ""},
      {"bytes without ESC", "00000008", 0, "8 bytes that continue no command (a command begins with ESC)"},
      {"a bad length field", wire::CommandHeader("PCNTRL CUTTER", 8).substr(0, 24) + "12ab!?78", 0,
       "the length field of PCNTRL CUTTER is neither 8 digits nor 8 spaces"},
      {"a command, then stray bytes", wire::CommandHeader("PTBL_CL", 0) + "x", 0,
       "1 bytes that continue no command (a command begins with ESC)"},
  };
  // A device that does not exist: any attempt to open it would fail the call.
  for (const Case& c : cases) {
    EXPECT_EQ(Piece("/dev/usb/lp97", c.bytes), c.result) << c.what;
    EXPECT_EQ(LastError(), c.result == 1 ? "" : "/dev/usb/lp97: " + std::string(c.error)) << c.what;
  }
  // The same on a line: nothing went out, not even the whole command in front of the stray byte.
  const PortHandle port = Port("TCP");
  ASSERT_EQ(api().SetColorDataWrite(port, "123456789", 9), 1) << LastError();
  for (const Case& c : cases) EXPECT_EQ(Piece("TCP", c.bytes), c.result) << c.what;
  EXPECT_EQ(Eventually("/color_table/checksum", "CBF43926"), "CBF43926");
  // An upload of size 0: its empty data piece comes after "00000000" completed the command.
  EXPECT_EQ(api().SetColorDataWrite(port, "", 0), 1) << LastError();
  EXPECT_EQ(Eventually("/color_table/checksum", "00000000"), "00000000");
}

TEST_F(CommandTest, ADeviceThatOneProcessMayOpenAtATimeIsWaitedFor) {
  // A tty in exclusive mode refuses a second open with EBUSY, before any
  // lock, as the USB printer driver does: to all but the administrator, so
  // the exchange runs in a child that is not.
  struct Case {
    const char* what;
    int release_after_ms;  // when the other open lets the device go
    std::string error;     // the child's, or "" for a reply
  };
  const Case cases[] = {
      {"a device let go within the wait", 200, ""},
      {"a device kept past the wait", 3 * kTimeoutMs + 300,
       printer_.pty + ": busy: another exchange held the printer's lock for 1200 ms"},
  };
  ASSERT_EQ(chmod(printer_.pty.c_str(), 0666), 0);
  for (const Case& c : cases) {
    const int holder = open(printer_.pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      int64_t elapsed = 0;
      const int32_t result = DirectStatus(printer_.pty, &elapsed);
      const std::string said = std::to_string(elapsed) + " " + (result == 1 ? "" : LastError());
      (void)!write(report[1], said.data(), said.size());
      _exit(0);
    }
    close(report[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(c.release_after_ms));
    ioctl(holder, TIOCNXCL);
    close(holder);
    std::string said(512, '\0');
    const ssize_t got = read(report[0], &said[0], said.size());
    said.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    close(report[0]);
    int status = -1;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": the child could not run as nobody";
    const std::size_t space = said.find(' ');
    ASSERT_NE(space, std::string::npos) << said;
    const int64_t elapsed = std::stoll(said.substr(0, space));
    EXPECT_EQ(said.substr(space + 1), c.error) << c.what;
    // A reply at all shows the wait: the open fails until the device is let go.
    if (!c.error.empty()) {
      EXPECT_GE(elapsed, 3 * kTimeoutMs - 5) << c.what;
    }
    EXPECT_LT(elapsed, std::min(c.release_after_ms, 3 * kTimeoutMs) + kSlackMs) << c.what;
    std::printf("measured: %s: the exchange ended after %lld ms: %s\n", c.what, static_cast<long long>(elapsed),
                space + 1 == said.size() ? "a reply" : said.c_str() + space + 1);
  }
}

// A TCP peer on the loopback address that accepts one connection and never
// reads, then resets it after `reset_after_ms` (never when negative).
class SilentPeer {
 public:
  explicit SilentPeer(int reset_after_ms) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int small = 1;  // the smallest receive buffer the kernel gives: the window fills at once
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, reset_after_ms] {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      if (reset_after_ms >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(reset_after_ms));
        const linger reset{1, 0};
        setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(connection);
      } else {
        held_ = connection;
      }
    });
  }
  ~SilentPeer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
    if (held_ >= 0) close(held_);
  }
  std::string Name() const { return "IP_127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int held_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(CommandTest, AWriteSucceedsOnlyOnceItsBytesHaveLeft) {
  // More than the peer's window, less than this side's send buffer: every
  // byte is handed to the socket, and not all of them leave.
  const std::string upload = wire::CommandHeader("PFW_UPDFLASH_PROGRAM", 40000) + std::string(40000, 'u');
  struct Case {
    const char* what;
    int reset_after_ms;
    const char* error;
  };
  const Case cases[] = {
      // "reset" whether the reset meets the last send or the wait for the queue.
      {"a peer that resets the connection", 100, "reset"},
      {"a peer that takes nothing", -1, "within 400 ms"},
  };
  for (const Case& c : cases) {
    SilentPeer peer(c.reset_after_ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Piece(peer.Name(), upload), 0) << c.what;
    const int64_t elapsed = Milliseconds(start);
    EXPECT_NE(LastError().find(c.error), std::string::npos) << c.what << ": " << LastError();
    EXPECT_LT(elapsed, kTimeoutMs + kSlackMs) << c.what;
    std::printf("measured: %s failed the write after %lld ms: %s\n", c.what, static_cast<long long>(elapsed),
                LastError().c_str());
  }
}

}  // namespace
}  // namespace zirori::device_test
