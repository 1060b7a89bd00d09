// The device transport bound by the library as a host binds it, against
// zirori-printer over a real pseudo-terminal and a real loopback socket:
// every operation, each fault of the line and of the simulator failing
// within the timeout (measured), abandoned replies, two processes on one
// printer, unplugging, names that fail at once, paths refused without a
// byte written, the port map file and the timeout setting.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "device_fixture.h"
#include "name_lookup.h"
#include "platform/environment.h"
#include "wire.h"

namespace zirori::device_test {
namespace {


TEST_F(DeviceLineTest, EveryOperationWorksOverBothLines) {
  // By the names of the built-in forms: the pty's own path and IP_127.0.0.1:PORT.
  for (const Line& line : {Line{"pty", printer_.pty}, Line{"tcp", "IP_" + printer_.tcp}}) {
    SCOPED_TRACE(line.kind);
    std::filesystem::remove(state_);
    const PortHandle port = Port(line.name);
    const host::Api& a = api();
    struct Numeric {
      const char* what;
      int32_t(ZIRORI_CALL* query)(PortHandle);
      int32_t expected;
    };
    const Numeric numerics[] = {
        {"GetStatus", a.GetStatus, 0x00010001},         {"GetPQTY", a.GetPQTY, 1520},
        {"GetCounterL", a.GetCounterL, 48210},          {"GetCounterA", a.GetCounterA, 312},
        {"GetCounterB", a.GetCounterB, 97},             {"GetCounterMatte", a.GetCounterMatte, 40},
        {"GetCounterM", a.GetCounterM, 12},             {"GetCounterP", a.GetCounterP, 0},
        {"GetResolutionH", a.GetResolutionH, 300},      {"GetResolutionV", a.GetResolutionV, 300},
        {"GetFreeBuffer", a.GetFreeBuffer, 4194304},    {"GetMediaCounter", a.GetMediaCounter, 380},
        {"GetMediaCounter_R", a.GetMediaCounter_R, 330}, {"GetMediaIdSetInfo", a.GetMediaIdSetInfo, 3},
        {"GetInitialMediaCount", a.GetInitialMediaCount, 400}, {"GetMediaColorOffset", a.GetMediaColorOffset, 300},
    };
    for (const Numeric& c : numerics) EXPECT_EQ(c.query(port), c.expected) << c.what << ": " << LastError();
    struct TextCase {
      const char* what;
      int32_t(ZIRORI_CALL* query)(PortHandle, char*);
      const char* text;
      int32_t result;
    };
    const TextCase texts[] = {
        {"GetFirmwVersion", a.GetFirmwVersion, "ZR-1.20.3", 8},
        {"GetSensorInfo", a.GetSensorInfo, "HEAD 41C; RIBBON OK; PAPER OK; COVER CLOSED", 42},
        {"GetMedia", a.GetMedia, "6x8 GLOSSY", 11},
        {"GetMediaLotNo", a.GetMediaLotNo, "LOT2024-1107-A", 20},
        {"GetSerialNo", a.GetSerialNo, "ZR0000123", 8},
        {"GetColorDataVersion", a.GetColorDataVersion, "CT-2.10", 7},
        {"GetColorDataChecksum", a.GetColorDataChecksum, "5A3C91E0", 7},
        {"GetRfidMediaClass", a.GetRfidMediaClass, "CLASS-A", 6},
    };
    for (const TextCase& c : texts) {
      int32_t result = 0;
      EXPECT_EQ(Text(c.query, port, &result), c.text) << c.what << ": " << LastError();
      EXPECT_EQ(result, c.result) << c.what;
    }
    char buffer[4096] = {};
    EXPECT_EQ(a.GetRfidReserveData(port, buffer, 1), 8);
    EXPECT_STREQ(buffer, "RSV1-0000");
    EXPECT_EQ(a.GetColorDataVersionRes(port, buffer, 1), 7);
    EXPECT_EQ(a.GetColorDataChecksumRes(port, buffer, 0), 7);

    struct WriteCase {
      const char* what;
      std::function<int32_t(PortHandle)> write;
      const char* pointer;
      Json expected;
    };
    const WriteCase writes[] = {
        {"clear A", a.SetClearCounterA, "/numbers/CA", 0},
        {"clear B", a.SetClearCounterB, "/numbers/CB", 0},
        {"clear M", a.SetClearCounterM, "/numbers/CM", 0},
        {"set P", [&a](PortHandle p) { return a.SetCounterP(p, 1234); }, "/numbers/CP", 1234},
        {"cutter mode", [&a](PortHandle p) { return a.SetCutterMode(p, 2); }, "/cutter_mode", 2},
        {"retention mode", [&a](PortHandle p) { return a.SetRetentionMode(p, 7); }, "/retention_mode", 7},
        {"colour-table clear", a.SetColorDataClear, "/color_table/checksum", "00000000"},
        {"firmware-update mode", a.SetFirmwUpdateMode, "/firmware_mode", true},
    };
    for (const WriteCase& c : writes) {
      EXPECT_EQ(c.write(port), 1) << c.what << ": " << LastError();
      // The printer applies a write when it has read it; the host does not wait for that.
      Json value;
      for (int i = 0; i < 200 && (value = PortValue(kKey, c.pointer)) != c.expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_EQ(value, c.expected) << c.what;
    }
    EXPECT_EQ(a.GetCounterP(port), 1234);
    EXPECT_EQ(a.GetStatus(port), 0x00100001);

    // Uploads, whole through the line: a colour table, a 1 MiB firmware image, a version block.
    const std::string table = "123456789";
    ASSERT_EQ(a.SetColorDataWrite(port, table.data(), static_cast<int32_t>(table.size())), 1) << LastError();
    EXPECT_EQ(a.GetColorDataChecksum(port, buffer), 7);
    EXPECT_STREQ(buffer, "CBF43926");
    std::string image(1 << 20, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + (i >> 9));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(a.SetFirmwDataWrite(port, image.data(), static_cast<int32_t>(image.size())), 1) << LastError();
    // The image ends firmware-update mode: the status says so only once all of it was read.
    EXPECT_EQ(a.GetStatus(port), 0x00010001);
    std::printf("measured: a 1 MiB firmware upload over %s took %lld ms\n", line.kind,
                static_cast<long long>(Milliseconds(start)));
    EXPECT_EQ(PortValue(kKey, "/firmware_image/size"), 1 << 20);
    EXPECT_EQ(PortValue(kKey, "/firmware_image/checksum"), e2e::Crc32Text(image));
    const std::string version = "CT-4.01";
    ASSERT_EQ(a.SetColorDataVersion(port, version.data(), static_cast<int32_t>(version.size())), 1);
    EXPECT_EQ(a.GetColorDataVersion(port, buffer), 7);
    EXPECT_STREQ(buffer, "CT-4.01");

    // The raw exchanges: a capacity smaller than the frame keeps its start,
    // the rest of the frame is read and dropped, and the next reply is whole.
    const std::string status = "\x1BPSTATUS" + std::string(16, ' ') + std::string(8, ' ');
    char raw[8] = {};
    uint32_t count = 0;
    EXPECT_NE(a.KtGetCommand(port, status.data(), static_cast<uint32_t>(status.size()), raw, 4, &count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(raw, 4), "0000");
    EXPECT_EQ(a.GetStatus(port), 0x00010001);
    EXPECT_EQ(Location(), line.name.compare(0, 3, "IP_") == 0 ? "tcp://" + printer_.tcp : printer_.pty);
  }
}

TEST_F(DeviceLineTest, EachFaultFailsWithinTheTimeoutAndTheNextExchangeWorks) {
  struct Case {
    const char* what;
    const char* line_fault;  // of zirori-printer, or null
    Json sim_faults;         // of the state file, or null
    const char* pty_reason;
    const char* tcp_reason;
    bool waits_for_timeout;  // the failure comes only when the timeout is up
  };
  const Case cases[] = {
      {"a reply delayed", "delay=1200", nullptr, "no reply within 400 ms", "no reply within 400 ms", true},
      {"a reply cut short", "cut", nullptr, "the reply stopped after", "the reply stopped after", true},
      {"garbage in the length field", "garbage", nullptr, "\"12ab!?78\" is not 8 decimal digits",
       "\"12ab!?78\" is not 8 decimal digits", false},
      {"the simulator's malformed frame", nullptr, {{"malformed", true}}, "payload bytes it announced: within 400 ms",
       "payload bytes it announced: within 400 ms", true},
      {"the simulator's delay", nullptr, {{"delay_ms", 1200}}, "no reply within 400 ms", "no reply within 400 ms", true},
      // An offline printer says nothing on a tty and lets a TCP peer go.
      {"the simulator's offline port", nullptr, {{"offline", true}}, "no reply within 400 ms",
       "the printer closed the connection", false},
  };
  for (const Line& line : lines_) {
    const PortHandle port = Port(line.name);
    const bool tcp = std::string(line.kind) == "tcp";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " over " + line.kind);
      if (c.line_fault != nullptr) {
        ASSERT_TRUE(printer_.Fault(c.line_fault));
      }
      if (!c.sim_faults.is_null()) EditPort(kKey, {{"faults", c.sim_faults}});
      int64_t elapsed = 0;
      EXPECT_EQ(TimedStatus(port, &elapsed), kStatusInvalid);
      const std::string reason = tcp ? c.tcp_reason : c.pty_reason;
      EXPECT_NE(LastError().find(reason), std::string::npos) << LastError();
      EXPECT_NE(LastError().find(line.name), std::string::npos) << LastError();
      const bool waits = c.waits_for_timeout || reason.find("within 400 ms") != std::string::npos;
      if (waits) {
        EXPECT_GE(elapsed, kTimeoutMs - 5);
      }
      EXPECT_LT(elapsed, kTimeoutMs + kSlackMs);
      std::printf("measured: %s over %s failed after %lld ms (timeout %d ms): %s\n", c.what, line.kind,
                  static_cast<long long>(elapsed), kTimeoutMs, LastError().c_str());
      ASSERT_TRUE(printer_.Fault("none"));
      EditPort(kKey, {{"faults", {{"malformed", false}, {"delay_ms", 0}, {"offline", false}}}});
      EXPECT_EQ(api().GetStatus(port), 0x00010001) << LastError();
      EXPECT_EQ(LastError(), "");
    }
  }
}

TEST_F(DeviceLineTest, AnAbandonedOrOverlongReplyNeverReachesTheNextExchange) {
  struct Case {
    const char* what;
    const char* fault;
    bool first_fails;
  };
  const Case cases[] = {
      {"a reply that comes after the timeout", "delay=900", true},
      {"a reply cut short", "cut", true},
      {"a reply longer than announced", "long", false},
      {"bytes that answer no command", "unsolicited", false},
  };
  for (const Line& line : lines_) {
    const PortHandle port = Port(line.name);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " over " + line.kind);
      std::filesystem::remove(state_);
      ASSERT_TRUE(printer_.Fault(c.fault));
      EXPECT_EQ(api().GetCounterA(port), c.first_fails ? -1 : 312) << LastError();
      ASSERT_TRUE(printer_.Fault("none"));
      // A different reply now: any byte of the old one would show.
      ASSERT_EQ(api().SetClearCounterA(port), 1) << LastError();
      if (!c.first_fails && std::string(line.kind) == "pty") {
        // The bytes behind the frame waited on the line for the next exchange.
        EXPECT_NE(LastNotice().find("stale bytes"), std::string::npos) << LastNotice();
      }
      EXPECT_EQ(api().GetCounterA(port), 0) << LastError();
      EXPECT_EQ(api().GetPQTY(port), 1520) << LastError();
      // Even once the delayed reply's time has come.
      std::this_thread::sleep_for(std::chrono::milliseconds(c.first_fails ? 600 : 0));
      EXPECT_EQ(api().GetSerialNo(port, std::array<char, 4096>{}.data()), 8) << LastError();
      EXPECT_EQ(api().GetCounterA(port), 0) << LastError();
    }
  }
}

TEST_F(DeviceLineTest, TwoProcessesOnOnePrinterNeverInterleave) {
  constexpr int kRounds = 40;
  for (const Line& line : lines_) {
    SCOPED_TRACE(line.kind);
    const PortHandle port = Port(line.name);
    ASSERT_EQ(api().GetStatus(port), 0x00010001) << LastError();
    const auto start = std::chrono::steady_clock::now();
    pid_t children[2];
    std::fflush(nullptr);  // nothing buffered is written twice
    for (pid_t& child : children) {
      child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // Each reply must be its own command's: a counter, a quantity, a text.
        int wrong = 0;
        char text[4096];
        for (int i = 0; i < kRounds; ++i) {
          wrong += api().GetCounterA(port) != 312;
          wrong += api().GetPQTY(port) != 1520;
          wrong += api().GetSerialNo(port, text) != 8 || std::string(text) != "ZR0000123";
        }
        _exit(wrong == 0 ? 0 : 1);
      }
    }
    for (pid_t child : children) {
      int status = -1;
      for (int waited = 0; waited < 60000 && waitpid(child, &status, WNOHANG) == 0; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!WIFEXITED(status)) kill(child, SIGKILL), waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a reply was not its command's";
    }
    std::printf("measured: 2 processes x %d exchanges over %s took %lld ms\n", 3 * kRounds, line.kind,
                static_cast<long long>(Milliseconds(start)));
    EXPECT_EQ(PortValue(kKey, "/numbers/CA"), 312);
  }
}

TEST_F(DeviceLineTest, AHangUpFailsTheExchangeAndTheLineWorksOnceItIsBack) {
  // TCP: the printer closes the connection mid-reply; the next connection is fine.
  const PortHandle tcp = Port("TCP");
  ASSERT_TRUE(printer_.Fault("hangup"));
  int64_t elapsed = 0;
  EXPECT_EQ(TimedStatus(tcp, &elapsed), kStatusInvalid);
  EXPECT_NE(LastError().find("the printer closed the connection"), std::string::npos) << LastError();
  EXPECT_LT(elapsed, kTimeoutMs);
  std::printf("measured: a hang-up mid-reply over tcp failed after %lld ms\n", static_cast<long long>(elapsed));

  // The pty: the printer drops its line mid-reply, like a device unplugged,
  // and comes back on a new one.
  const std::string old_path = printer_.pty;
  const PortHandle pty = Port("PTY");
  EXPECT_EQ(TimedStatus(pty, &elapsed), kStatusInvalid);
  EXPECT_NE(LastError().find("hung up"), std::string::npos) << LastError();
  EXPECT_LT(elapsed, kTimeoutMs);
  std::printf("measured: a hang-up mid-reply over pty failed after %lld ms\n", static_cast<long long>(elapsed));
  std::string line;
  std::string new_path;
  while (new_path.empty() && printer_.NextLine(&line, 5000)) {
    if (line.compare(0, 4, "pty ") == 0) new_path = line.substr(4);
  }
  ASSERT_FALSE(new_path.empty());
  ASSERT_NE(new_path, old_path);
  ASSERT_TRUE(printer_.Fault("none"));
  EXPECT_EQ(TimedStatus(pty, &elapsed), kStatusInvalid);
  EXPECT_EQ(LastError(), "PTY (" + old_path + "): no such device");
  EXPECT_LT(elapsed, kTimeoutMs);
  printer_.pty = new_path;
  WriteMap("");
  EXPECT_EQ(api().GetStatus(pty), 0x00010001) << LastError();
  EXPECT_EQ(api().GetStatus(tcp), 0x00010001) << LastError();
}

TEST_F(DeviceLineTest, MissingDevicesRefusedConnectionsAndUnknownNamesFailAtOnce) {
  // A port bound but not listening refuses connections, and stays taken.
  const int socket_fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string refused = "IP_127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  struct Case {
    std::string name;
    std::string error;  // the whole diagnostic, or its start
  };
  const Case cases[] = {
      {"/dev/usb/lp97", "/dev/usb/lp97: no such device"},
      {"USB098", "USB098 (/dev/usb/lp97): no such device"},
      {refused, refused + " (tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "): connection refused"},
      {"PRINTER9", "unknown port name \"PRINTER9\"; accepted port names: USB001"},
      {"IP_[::1", "IP_[::1: an IPv6 address lacks its closing bracket"},
  };
  for (const Case& c : cases) {
    int64_t elapsed = 0;
    EXPECT_EQ(DirectStatus(c.name, &elapsed), 0) << c.name;
    EXPECT_EQ(LastError().substr(0, c.error.size()), c.error);
    EXPECT_LT(elapsed, 200) << c.name;
    std::printf("measured: %s failed after %lld ms: %s\n", c.name.c_str(), static_cast<long long>(elapsed),
                LastError().c_str());
  }
  close(socket_fd);
}

TEST_F(DeviceLineTest, PathsThatAreNoPrinterLineAreRefusedWithoutAByteWritten) {
  // A folder under /dev/shm gives /dev/ names short enough to register.
  const std::string shm = "/dev/shm/zr" + std::to_string(getpid() % 10000);
  std::filesystem::remove_all(shm);
  ASSERT_TRUE(std::filesystem::create_directory(shm)) << "this test needs a writable /dev/shm";
  const std::string file = shm + "/f", fifo = shm + "/p";
  e2e::WriteText(file, "");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A reader on the FIFO would see any byte the transport wrote.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::filesystem::create_symlink("/dev/null", shm + "/n");
  std::filesystem::create_symlink(file, shm + "/l");
  std::vector<std::string> names = {"/dev/null", "/dev/zero", "/dev/shm/../null", file, shm + "/l", shm + "/n", fifo, shm};
  if (std::filesystem::exists("/dev/loop0")) {
    std::filesystem::create_symlink("/dev/loop0", shm + "/b");
    names.push_back("/dev/loop0");
    names.push_back(shm + "/b");
  } else {
    std::printf("note: no /dev/loop0 on this machine; EndpointTest refuses another block device\n");
  }
  // Through the library once; the other names straight to the transport
  // (the library registers ten names at most in a process).
  EXPECT_EQ(api().SetColorDataClear(Port("/dev/null")), 0);
  EXPECT_NE(LastError().find("/dev/null: refused: "), std::string::npos) << LastError();
  const std::string clear = "\x1BPTBL_CL" + std::string(16, ' ') + std::string(8, ' ');
  for (const std::string& name : names) {
    const std::u16string wide = Wide(name);
    EXPECT_EQ(Loaded().entry(reinterpret_cast<const ZiRoriPortChar*>(wide.c_str()), ZIRORI_WRITE_CONTROL_CODE,
                             clear.data(), static_cast<uint32_t>(clear.size()), nullptr, 0, nullptr),
              0)
        << name;
    EXPECT_EQ(LastError().find(name + ": refused: "), 0u) << name << ": " << LastError();
    int64_t elapsed = 0;
    EXPECT_EQ(DirectStatus(name, &elapsed), 0) << name;
    EXPECT_EQ(LastError().find(name + ": refused: "), 0u) << name << ": " << LastError();
  }
  EXPECT_EQ(e2e::ReadText(file), "");
  char byte;
  EXPECT_EQ(read(reader, &byte, 1), 0) << "a byte reached the FIFO";
  close(reader);
  std::filesystem::remove_all(shm);
}

TEST_F(DeviceLineTest, ThePortMapNamesEndpointsAndAMalformedLineFailsOnlyItsName) {
  e2e::WriteText(FilePath("plain"), "");
  WriteMap("# more printers\n"
           "BROKEN tcp://127.0.0.1\n"
           "USB001 " + printer_.pty + "   # a built-in name, taken over\n"
           "NULLDEV /dev/null\n"
           "PLAIN " + FilePath("plain") + "\n");
  for (const char* name : {"PTY", "USB001"}) {
    EXPECT_EQ(api().GetPQTY(Port(name)), 1520) << name << ": " << LastError();
    EXPECT_EQ(Location(), printer_.pty);
  }
  EXPECT_EQ(api().GetPQTY(Port("TCP")), 1520) << LastError();
  EXPECT_EQ(Location(), "tcp://" + printer_.tcp);

  EXPECT_EQ(api().GetPQTY(Port("BROKEN")), -1);
  EXPECT_EQ(LastError(), "BROKEN: " + map_ + " line 4: the TCP port is missing");
  // The administrator widened /dev/null: a write goes there, and a query finds no reply.
  EXPECT_EQ(api().SetColorDataClear(Port("NULLDEV")), 1) << LastError();
  EXPECT_EQ(api().GetPQTY(Port("NULLDEV")), -1);
  EXPECT_NE(LastError().find("hung up"), std::string::npos) << LastError();
  // Not a character device: still refused, nothing written.
  EXPECT_EQ(api().SetColorDataClear(Port("PLAIN")), 0);
  EXPECT_NE(LastError().find("refused: a regular file"), std::string::npos) << LastError();
  EXPECT_EQ(e2e::ReadText(FilePath("plain")), "");
  // The other names still work, with a notice of the broken line.
  EXPECT_EQ(api().GetPQTY(Port("TCP")), 1520) << LastError();
  EXPECT_NE(LastNotice().find("line 4 is malformed"), std::string::npos) << LastNotice();
  // A built-in name the map does not list still works.
  int64_t elapsed = 0;
  EXPECT_EQ(DirectStatus(printer_.pty, &elapsed), 1) << LastError();
  // A notice stays until it is read, but a host that never reads it does not
  // make it grow without end: each of these exchanges tells of the broken line.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(DirectStatus("PTY", &elapsed), 1) << LastError();
  const std::string unread = LastNotice();
  EXPECT_LE(unread.size(), 4096u + 64u);
  EXPECT_NE(unread.find("(further notices dropped until this one is read)"), std::string::npos) << unread;
  EXPECT_EQ(DirectStatus("PTY", &elapsed), 1) << LastError();
  EXPECT_EQ(LastNotice().find("dropped"), std::string::npos) << "a notice read is cleared: " << LastNotice();

  // A map file that the environment names but that cannot be read fails every name.
  platform::SetEnvironmentValue(ZIRORI_DEVICE_PORTS_VARIABLE, FilePath("missing.conf"));
  EXPECT_EQ(DirectStatus(printer_.pty, &elapsed), 0);
  EXPECT_NE(LastError().find("missing.conf: no such file"), std::string::npos) << LastError();
}

TEST_F(DeviceLineTest, HostNamesReachThePrinter) {
  int64_t elapsed = 0;
  const std::string port = printer_.tcp.substr(printer_.tcp.find(':') + 1);
  // "localhost" goes through the resolver; the printer listens on 127.0.0.1.
  const std::string unresolved = WhyNoIpv4Loopback("localhost");
  if (!unresolved.empty()) GTEST_SKIP() << unresolved;
  EXPECT_EQ(DirectStatus("IP_localhost:" + port, &elapsed), 1) << LastError();
  EXPECT_EQ(Location(), "tcp://localhost:" + port);
  std::printf("measured: IP_localhost:%s answered after %lld ms\n", port.c_str(), static_cast<long long>(elapsed));
}

TEST_F(DeviceLineTest, IPv6LoopbackReachesThePrinter) {
  int64_t elapsed = 0;
  PrinterProcess v6;
  std::string error;
  if (!v6.Start({"--listen", "::1", "--no-pty"}, &error)) GTEST_SKIP() << "no IPv6 loopback here: " << error;
  const std::string name = "IP_" + v6.tcp;  // IP_[::1]:PORT
  ASSERT_EQ(name.compare(0, 8, "IP_[::1]"), 0) << name;
  EXPECT_EQ(DirectStatus(name, &elapsed), 1) << LastError();
  EXPECT_EQ(Location(), "tcp://" + v6.tcp);
}

volatile std::sig_atomic_t alarms = 0;
void CountAlarm(int) { ++alarms; }

TEST_F(DeviceLineTest, SignalsDuringAnExchangeNeverTurnItIntoAFalseSuccess) {
  // A signal every 3 ms, its handler installed without SA_RESTART: every
  // wait of the exchange is interrupted again and again.
  struct sigaction action {};
  action.sa_handler = CountAlarm;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &action, nullptr), 0);
  itimerval every{{0, 3000}, {0, 3000}}, off{};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
  struct Case {
    const char* fault;
    int32_t counter;  // GetCounterA: 312 when the reply arrives whole, -1 when not
    int64_t at_least;
  };
  const Case cases[] = {{"delay=150", 312, 145}, {"delay=1000", -1, kTimeoutMs - 5}, {"cut", -1, kTimeoutMs - 5},
                        {"none", 312, 0}};
  for (const Line& line : lines_) {
    const PortHandle port = Port(line.name);
    for (const Case& c : cases) {
      ASSERT_TRUE(printer_.Fault(c.fault));
      const int before = alarms;
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(api().GetCounterA(port), c.counter) << c.fault << " over " << line.kind << ": " << LastError();
      const int64_t elapsed = Milliseconds(start);
      EXPECT_GE(elapsed, c.at_least) << c.fault;
      EXPECT_LT(elapsed, kTimeoutMs + kSlackMs) << c.fault;
      if (c.at_least > 0) {
        EXPECT_GT(alarms, before) << "no signal came during the exchange";
      }
      std::printf("measured: %s over %s with %d signals during it: %lld ms, %s\n", c.fault, line.kind, alarms - before,
                  static_cast<long long>(elapsed), c.counter < 0 ? "failed" : "read");
    }
  }
  setitimer(ITIMER_REAL, &off, nullptr);
  // The counting handler stays: a signal still on its way must not end the
  // process (it can arrive late under valgrind).
}

TEST_F(DeviceLineTest, APrinterThatTakesNothingFailsTheWriteWithinTheTimeout) {
  // A pty whose other side nobody reads: its buffer fills, then takes nothing more.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::u16string name = Wide(ptsname(master));
  const std::string image = wire::CommandHeader("PFW_UPDFLASH_PROGRAM", 1 << 20) + std::string(1 << 20, 'i');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Loaded().entry(reinterpret_cast<const ZiRoriPortChar*>(name.c_str()), ZIRORI_WRITE_CONTROL_CODE,
                           image.data(), static_cast<uint32_t>(image.size()), nullptr, 0, nullptr),
            0);
  const int64_t elapsed = Milliseconds(start);
  EXPECT_NE(LastError().find("the printer took no byte within 400 ms, after "), std::string::npos) << LastError();
  EXPECT_NE(LastError().find(" of 1048576 bytes"), std::string::npos) << LastError();
  EXPECT_GE(elapsed, kTimeoutMs - 5);
  EXPECT_LT(elapsed, kTimeoutMs + kSlackMs);
  std::printf("measured: a 1 MiB write to a line that takes nothing failed after %lld ms: %s\n",
              static_cast<long long>(elapsed), LastError().c_str());
  close(master);
}

TEST_F(DeviceLineTest, AnExchangeWaitsForThePrintersLockABoundedTime) {
  // Another holder of each printer's lock: the pty itself, and the lock file
  // of 127.0.0.1 and the printer's port, which every spelling of that
  // endpoint takes (the printer listens on 127.0.0.1 only).
  const std::string port = TcpPort();
  WriteMap("LOCAL tcp://localhost:" + port + "\n");
  int64_t elapsed = 0;
  struct Case {
    std::string line;
    std::string held;
  };
  std::vector<Case> cases = {{"PTY", printer_.pty}, {"TCP", TcpLock()}};
  const std::string unresolved = WhyNoIpv4Loopback("localhost");
  if (unresolved.empty()) {
    // The resolver's first use in this process, outside the short timeout below.
    ASSERT_EQ(DirectStatus("LOCAL", &elapsed), 1) << LastError();
    cases.insert(cases.end(),
                 {{"IP_localhost:" + port, TcpLock()}, {"IP_LOCALHOST:" + port, TcpLock()}, {"LOCAL", TcpLock()}});
  }
  for (const Case& c : cases) {
    const bool pty = c.line == "PTY";
    platform::SetEnvironmentValue(ZIRORI_DEVICE_TIMEOUT_VARIABLE, "100");
    const int holder = open(c.held.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CREAT, 0644);
    ASSERT_GE(holder, 0) << c.held;
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0) << c.held;
    const std::size_t from = LogSize();
    EXPECT_EQ(DirectStatus(c.line, &elapsed), 0) << c.line;
    EXPECT_NE(LastError().find("busy: another exchange held the printer's lock for 300 ms"), std::string::npos)
        << c.line << ": " << LastError();
    EXPECT_GE(elapsed, 295) << c.line;
    EXPECT_LT(elapsed, 300 + kSlackMs) << c.line;
    std::printf("measured: %s with its lock held elsewhere failed after %lld ms (timeout 100 ms)\n", c.line.c_str(),
                static_cast<long long>(elapsed));
    close(holder);  // released: the next exchange goes through
    // on the timeout of the fixture: a reply within 100 ms is not what this case is about.
    platform::SetEnvironmentValue(ZIRORI_DEVICE_TIMEOUT_VARIABLE, std::to_string(kTimeoutMs));
    EXPECT_EQ(DirectStatus(c.line, &elapsed), 1) << c.line << ": " << LastError();
    // The printer received that one, and nothing while its lock was held.
    const std::vector<printer::LogEntry> log = AwaitLog(from, 1);
    ASSERT_EQ(log.size(), 1u) << c.line;
    EXPECT_EQ(printer::LogLine(log[0]), std::string("received ") + (pty ? "pty" : "tcp") + " 0 00000000 PSTATUS");
  }
  EXPECT_EQ(std::filesystem::directory_iterator(locks_)->path(), TcpLock()) << "one lock file for every spelling";
  if (!unresolved.empty()) GTEST_SKIP() << "the cases by host name: " << unresolved;
}

// A lock file that cannot be used (a link, a folder) is a notice and the
// exchange goes ahead; a lock folder setting that is refused fails it
// before anything is sent.
TEST_F(DeviceLineTest, ALockFileThatCannotBeUsedIsANoticeAndAnUnusableFolderAFailure) {
  e2e::WriteText(FilePath("target"), "kept");
  std::filesystem::create_symlink(FilePath("target"), TcpLock());
  const std::string label = "TCP (tcp://" + printer_.tcp + ")";
  std::size_t from = LogSize();
  int64_t elapsed = 0;
  EXPECT_EQ(DirectStatus("TCP", &elapsed), 1) << LastError();
  EXPECT_EQ(LastNotice(), label + ": the lock file " + TcpLock() +
                              " cannot be used (a symbolic link, which is not followed): the exchange goes ahead "
                              "without the printer's lock");
  EXPECT_EQ(AwaitLog(from, 1).size(), 1u);
  EXPECT_EQ(e2e::ReadText(FilePath("target")), "kept");

  const std::string refused = FilePath("no-such-folder");
  platform::SetEnvironmentValue(ZIRORI_DEVICE_LOCK_DIR_VARIABLE, refused);
  from = LogSize();
  EXPECT_EQ(DirectStatus("TCP", &elapsed), 0);
  EXPECT_EQ(LastError(), label + ": ZIRORI_LOCK_DIR=" + refused +
                             " is refused: the absolute path of an existing folder is needed (no such file or folder)");
  // The pty takes no lock file: the setting does not concern it.
  EXPECT_EQ(DirectStatus("PTY", &elapsed), 1) << LastError();
  const std::vector<printer::LogEntry> log = AwaitLog(from, 1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(printer::LogLine(log[0]), "received pty 0 00000000 PSTATUS");
}

TEST_F(DeviceLineTest, TheTimeoutComesFromTheEnvironment) {
  const PortHandle port = Port(lines_[0].name);
  ASSERT_TRUE(printer_.Fault("delay=600"));
  struct Case {
    const char* value;
    int64_t at_least, below;
  };
  const Case cases[] = {{"150", 145, 150 + kSlackMs}, {"1000", 590, 1000}};
  for (const Case& c : cases) {
    platform::SetEnvironmentValue(ZIRORI_DEVICE_TIMEOUT_VARIABLE, c.value);
    int64_t elapsed = 0;
    const int32_t status = TimedStatus(port, &elapsed);
    EXPECT_GE(elapsed, c.at_least) << c.value;
    EXPECT_LT(elapsed, c.below) << c.value;
    EXPECT_EQ(status == kStatusInvalid, std::string(c.value) == "150") << c.value << ": " << LastError();
    std::printf("measured: ZIRORI_TIMEOUT_MS=%s with a reply 600 ms late: %lld ms, status %s\n", c.value,
                static_cast<long long>(elapsed), status == kStatusInvalid ? "failed" : "read");
  }
  ASSERT_TRUE(printer_.Fault("none"));
  // A value that is set but unusable fails the exchange before anything is sent.
  for (const char* value : {"soon", "0", "600001", "-5", " 100"}) {
    platform::SetEnvironmentValue(ZIRORI_DEVICE_TIMEOUT_VARIABLE, value);
    EXPECT_EQ(api().GetStatus(port), kStatusInvalid) << value;
    EXPECT_EQ(LastError(), "ZIRORI_TIMEOUT_MS=" + std::string(value) +
                               " is refused: a whole number of milliseconds from 1 to 600000 is needed");
    EXPECT_EQ(api().SetCounterP(port, 77), 0) << value;
  }
  platform::SetEnvironmentValue(ZIRORI_DEVICE_TIMEOUT_VARIABLE, std::to_string(kTimeoutMs));
  EXPECT_EQ(api().GetCounterP(port), 0) << "a write went out under a refused timeout";
}

}  // namespace
}  // namespace zirori::device_test
