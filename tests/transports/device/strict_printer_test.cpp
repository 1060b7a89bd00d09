// zirori-printer as strict as a printer, over a real loopback socket and a
// real pseudo-terminal, asserted by its log and its state file: a TCP
// connection is a command stream of its own, the pseudo-terminal one stream,
// a write underway on one line holds the other, and a large upload arrives
// whole without being held whole.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "printer_log_file.h"
#include "printer_process.h"
#include "wire.h"

namespace zirori::device_test {
namespace {

using e2e::Json;

constexpr const char* kKey = "USB001";  // the port of the state file the printer serves
constexpr int kLogWaitMs = 5000;

// The loopback port of "127.0.0.1:PORT".
int PortOf(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }

// One TCP connection that sends `pieces` one after the other and closes;
// with `reply`, the reply frame is read first (as far as its length field
// announces, or until the printer closes).
bool SendOnOneConnection(int port, const std::vector<std::string>& pieces, std::string* reply = nullptr) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  for (const std::string& piece : pieces) {
    ok = ok && send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(piece.size());
  }
  uint64_t length = 0;
  while (ok && reply != nullptr &&
         (reply->size() < wire::kLengthFieldSize || (wire::ParseLengthField(reply->substr(0, 8), &length) &&
                                                     reply->size() < wire::kLengthFieldSize + length))) {
    char chunk[256];
    const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    reply->append(chunk, static_cast<std::size_t>(got));
  }
  if (fd >= 0) close(fd);
  return ok;
}

// Writes `bytes` on the pseudo-terminal, opened for this and closed again,
// as a host that opens the line per exchange does, and leaves it closed
// long enough for the printer to see its side hung up.
bool SendOnPty(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  const bool ok = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (fd >= 0) close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return ok;
}

std::string Received(const char* line, const std::string& payload, const std::string& name) {
  return std::string("received ") + line + " " + std::to_string(payload.size()) + " " + e2e::Crc32Text(payload) + " " + name;
}

// AddressSanitizer's allocator keeps what the program freed (its quarantine,
// and regions per size class): the peak memory of a printer built with it
// says nothing of what the printer holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeakMemoryIsThePrintersOwn = false;
#else
constexpr bool kPeakMemoryIsThePrintersOwn = true;
#endif

// The printer's peak resident memory in KiB (VmHWM).
long PeakKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmHWM:") == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class StrictPrinterTest : public e2e::StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    log_ = FilePath("printer.log");
    std::string error;
    ASSERT_TRUE(printer_.Start({"--log", log_}, &error)) << error;
    port_ = PortOf(printer_.tcp);
  }
  void TearDown() override {
    printer_.Stop();
    StateTest::TearDown();
  }
  std::vector<std::string> Log(std::size_t count) const { return LogLines(log_, count, kLogWaitMs); }

  PrinterProcess printer_;
  std::string log_;
  int port_ = 0;
};

const std::string kCounter = wire::CommandHeader("PMNT_WTCOUNTERP_SET", 8);
const std::string kTable = wire::CommandHeader("PTBL_WTCTRLD_UPDATE_QN", 9);
const std::string kLongTable = wire::CommandHeader("PTBL_WTCTRLD_UPDATE_QN", 100);

// What the host sent, connection by connection, and what the printer must
// have received and done of it.
TEST_F(StrictPrinterTest, EachConnectionIsACommandStreamOfItsOwn) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> connections;
    std::vector<std::string> log;
    const char* pointer;
    Json expected;
  };
  const Case cases[] = {
      {"the head and its value on two connections",
       {{kCounter}, {"00001234"}},
       {"dropped tcp connection-ended 0 8 PMNT_WTCOUNTERP_SET", "skipped tcp 8"},
       "/numbers/CP",
       0},
      {"a value cut short, then the command whole on the next connection",
       {{kCounter + "0000"}, {kCounter + "00000077"}},
       {"dropped tcp connection-ended 4 8 PMNT_WTCOUNTERP_SET", Received("tcp", "00000077", "PMNT_WTCOUNTERP_SET")},
       "/numbers/CP",
       77},
      {"an upload cut short, then another command whole on the next connection",
       {{kLongTable + "0123456789"}, {kCounter + "00000078"}},
       {"dropped tcp connection-ended 10 100 PTBL_WTCTRLD_UPDATE_QN", Received("tcp", "00000078", "PMNT_WTCOUNTERP_SET")},
       "/numbers/CP",
       78},
      {"a head cut in its length field",
       {{kTable.substr(0, 28)}, {kTable.substr(28), "123456789"}},
       {"dropped tcp connection-ended 0 - PTBL_WTCTRLD_UPDATE_QN", "skipped tcp 13"},
       "/color_table/checksum",
       "5A3C91E0"},
      {"pieces of all sizes on one connection",
       {{kTable.substr(0, 1), kTable.substr(1, 30), kTable.substr(31), "1234", "56789"}},
       {Received("tcp", "123456789", "PTBL_WTCTRLD_UPDATE_QN")},
       "/color_table/checksum",
       "CBF43926"},
  };
  // A query is answered on its connection and written down as received
  // (and the state file is written, for what follows to be compared with).
  std::string reply;
  ASSERT_TRUE(SendOnOneConnection(port_, {wire::CommandHeader("PSTATUS", -1)}, &reply));
  uint64_t length = 0;
  EXPECT_TRUE(wire::ParseLengthField(reply.substr(0, 8), &length)) << reply;
  EXPECT_EQ(reply.size(), 8 + length) << reply;
  EXPECT_EQ(Log(1), std::vector<std::string>{Received("tcp", "", "PSTATUS")});
  std::size_t lines = 1;
  for (const Case& c : cases) {
    for (const std::vector<std::string>& pieces : c.connections) ASSERT_TRUE(SendOnOneConnection(port_, pieces)) << c.what;
    std::vector<std::string> log = Log(lines + c.log.size());
    ASSERT_GE(log.size(), lines) << c.what;
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(lines));
    EXPECT_EQ(log, c.log) << c.what;
    lines += log.size();
    EXPECT_EQ(PortValue(kKey, c.pointer), c.expected) << c.what;
  }
}

// A serial line has no boundary: what came before a close is continued by
// what comes after it, and an ESC inside a head begins a new command.
TEST_F(StrictPrinterTest, ThePseudoTerminalIsOneStream) {
  ASSERT_TRUE(SendOnPty(printer_.pty, kCounter));
  ASSERT_TRUE(SendOnPty(printer_.pty, "00000042"));
  ASSERT_TRUE(SendOnPty(printer_.pty, "\x1BPMNT_WT" + kCounter + "00000043"));
  const std::vector<std::string> expected = {Received("pty", "00000042", "PMNT_WTCOUNTERP_SET"),
                                             "dropped pty new-head 0 - PMNT_WT",
                                             Received("pty", "00000043", "PMNT_WTCOUNTERP_SET")};
  EXPECT_EQ(Log(expected.size()), expected);
  EXPECT_EQ(PortValue(kKey, "/numbers/CP"), 43);
}

// The simulator takes one write at a time: a whole command on a TCP
// connection waits until the pty's write underway is whole.
TEST_F(StrictPrinterTest, AWriteUnderwayOnOneLineHoldsTheOther) {
  const int pty = open(printer_.pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(pty, 0);
  ASSERT_EQ(write(pty, kCounter.data(), kCounter.size()), static_cast<ssize_t>(kCounter.size()));
  // Time for the printer to read the head, then to read the connection if it would.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(SendOnOneConnection(port_, {kCounter + "00000002"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(write(pty, "00000001", 8), 8);
  close(pty);
  const std::vector<std::string> expected = {Received("pty", "00000001", "PMNT_WTCOUNTERP_SET"),
                                             Received("tcp", "00000002", "PMNT_WTCOUNTERP_SET")};
  EXPECT_EQ(Log(expected.size()), expected);
  EXPECT_EQ(PortValue(kKey, "/numbers/CP"), 2);
}

// 5 MiB in pieces of one connection: received whole with its CRC-32, and the
// printer's peak memory grows by far less than the image.
TEST_F(StrictPrinterTest, AFiveMegabyteUploadArrivesWholeAndIsNeverHeldWhole) {
  const std::size_t size = 5u << 20;
  std::string image(size, '\0');
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<char>(i * 13 + (i >> 11));
  const long before = PeakKib(printer_.pid());
  ASSERT_GT(before, 0);
  std::vector<std::string> pieces{wire::CommandHeader("PFW_UPDFLASH_PROGRAM", static_cast<int64_t>(size))};
  for (std::size_t at = 0; at < size; at += 100000) pieces.push_back(image.substr(at, 100000));
  ASSERT_TRUE(SendOnOneConnection(port_, pieces));
  EXPECT_EQ(Log(1), std::vector<std::string>{Received("tcp", image, "PFW_UPDFLASH_PROGRAM")});
  EXPECT_EQ(PortValue(kKey, "/firmware_image/size"), size);
  EXPECT_EQ(PortValue(kKey, "/firmware_image/checksum"), e2e::Crc32Text(image));
  const long grown = PeakKib(printer_.pid()) - before;
  std::printf("measured: the printer's peak memory grew by %ld KiB over a 5 MiB upload\n", grown);
  if (kPeakMemoryIsThePrintersOwn) {
    EXPECT_LT(grown, 2048);
  }
}

}  // namespace
}  // namespace zirori::device_test
