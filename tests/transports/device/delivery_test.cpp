// What the printer received, by its log: every write that goes out in
// pieces arrives as one command on one connection with the payload's CRC,
// over a real pseudo-terminal and a real loopback socket; and an upload in
// one process with a poller in another never splice.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "crc32.h"
#include "device_fixture.h"
#include "wire.h"

namespace zirori::device_test {
namespace {

using printer::LogEntry;

LogEntry Received(const std::string& line, const std::string& name, const std::string& payload) {
  LogEntry entry;
  entry.line = line;
  entry.name = name;
  entry.length = payload.size();
  entry.crc = wire::Crc32(0, payload.data(), payload.size());
  return entry;
}

std::string Image(std::size_t size) {
  std::string image(size, '\0');
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<char>(i * 7 + (i >> 9));
  return image;
}

TEST_F(DeviceLineTest, EveryWriteReachesThePrinterAsOneCommandWithItsPayload) {
  const std::string firmware = Image(5 << 20);
  struct Case {
    const char* name;
    std::function<int32_t(const host::Api&, PortHandle)> write;
    int32_t result;
    std::string payload;  // what the printer must receive behind the head
  };
  const Case cases[] = {
      {"PMNT_WTCOUNTERP_SET", [](const host::Api& a, PortHandle p) { return a.SetCounterP(p, 1234); }, 1, "00001234"},
      {"PCNTRL CUTTER", [](const host::Api& a, PortHandle p) { return a.SetCutterMode(p, 2); }, 1, "00000002"},
      {"PCNTRL RETENTION", [](const host::Api& a, PortHandle p) { return a.SetRetentionMode(p, 7); }, 1, "00000007"},
      {"PMNT_WTCOUNTER_CLEAR", [](const host::Api& a, PortHandle p) { return a.SetClearCounterB(p); }, 1,
       std::string("CB\r\0", 4)},
      {"PTBL_CL", [](const host::Api& a, PortHandle p) { return a.SetColorDataClear(p); }, 1, ""},
      {"PFW_UPDFLASH_REWRITE", [](const host::Api& a, PortHandle p) { return a.SetFirmwUpdateMode(p); }, 1, ""},
      {"PTBL_WTCTRLD_UPDATE_QN", [](const host::Api& a, PortHandle p) { return a.SetColorDataWrite(p, "123456789", 9); },
       1, "123456789"},
      // Padded by the library to 16 bytes, in a fifth piece of its own.
      {"PTBL_WTVersion", [](const host::Api& a, PortHandle p) { return a.SetColorDataVersion(p, "CT-4.01", 7); }, 1,
       std::string("CT-4.01") + std::string(9, '\0')},
      {"PFW_UPDFLASH_PROGRAM",
       [&firmware](const host::Api& a, PortHandle p) {
         return a.SetFirmwDataWrite(p, firmware.data(), static_cast<int32_t>(firmware.size()));
       },
       1, firmware},
      {"PFW_UPDFLASH_PROGRAM", [](const host::Api& a, PortHandle p) { return a.SetFirmwDataWrite(p, "", 0); }, 1, ""},
      {"PTBL_WTVersion", [](const host::Api& a, PortHandle p) { return a.SetColorDataVersion(p, "", 0); }, 1, ""},
  };
  for (const Line& line : lines_) {
    SCOPED_TRACE(line.kind);
    const PortHandle port = Port(line.name);
    const std::size_t from = LogSize();
    std::vector<LogEntry> expected;
    for (const Case& c : cases) {
      EXPECT_EQ(c.write(api(), port), c.result) << c.name << ": " << LastError();
      expected.push_back(Received(line.kind, c.name, c.payload));
    }
    // Whole, in order, and nothing else: no command dropped, no stray bytes skipped.
    const std::vector<LogEntry> log = AwaitLog(from, expected.size());
    EXPECT_EQ(log, expected);
    for (const LogEntry& entry : log) std::printf("printer log: %s\n", printer::LogLine(entry).c_str());
    EXPECT_EQ(PortValue(kKey, "/numbers/CP"), 1234);
  }
}

// A poller in a child process: a status query every 10 ms until a byte
// comes on `stop` (or 120 s pass). Its exit code says whether every reply
// was the status; it writes how many it made to `count`.
pid_t StartPoller(const std::string& name, int stop, int count) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child != 0) return child;
  const host::Api& a = Loaded().api;
  const PortHandle polled = a.PortInitialize(Wide(name).c_str());
  int polls = 0, wrong = 0;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    pollfd entry{stop, POLLIN, 0};
    if (poll(&entry, 1, 10) != 0 || Milliseconds(start) > 120000) break;
    wrong += a.GetStatus(polled) != 0x00010001;
    ++polls;
  }
  (void)!write(count, &polls, sizeof polls);
  _exit(wrong == 0 ? 0 : 1);
}

TEST_F(DeviceLineTest, AnUploadAndAPollerOnOnePrinterNeverSplice) {
  // Long enough to have caught commands sent piece by piece under a lock
  // taken per piece: on the pty their first splice came after 6.7 to 13.5 s
  // in five runs; over TCP, where each piece had a connection of its own,
  // within 50 ms.
  const std::map<std::string, int64_t> run_ms = {{"pty", 20000}, {"tcp", 6000}};
  const std::string image = Image(5 << 20);
  // A poll waits for the lock through an upload (three timeouts), which takes
  // over a second on the pty: the default timeout, so that none gives up.
  platform::SetEnvironmentValue(ZIRORI_DEVICE_TIMEOUT_VARIABLE, "5000");
  for (const Line& line : lines_) {
    SCOPED_TRACE(line.kind);
    const PortHandle port = Port(line.name);
    const std::size_t from = LogSize();
    int stop[2], count[2];
    ASSERT_EQ(pipe(stop), 0);
    ASSERT_EQ(pipe(count), 0);
    const pid_t poller = StartPoller(line.name, stop[0], count[1]);
    ASSERT_GT(poller, 0);
    // Uploads and counter values in turn: each value read back must be the one set.
    int uploads = 0, values = 0, wrong = 0;
    int64_t first_wrong = -1;
    const int64_t run = run_ms.at(line.kind);
    const auto start = std::chrono::steady_clock::now();
    while (Milliseconds(start) < run) {
      wrong += api().SetFirmwDataWrite(port, image.data(), static_cast<int32_t>(image.size())) != 1;
      ++uploads;
      for (int i = 0; i < 200 && Milliseconds(start) < run; ++i, ++values) {
        wrong += api().SetCounterP(port, values) != 1;
        wrong += api().GetCounterP(port) != values;
        if (wrong > 0 && first_wrong < 0) first_wrong = Milliseconds(start);
        // An operator's pace, not a loop's: the poller gets the printer in between.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    const int64_t elapsed = Milliseconds(start);
    EXPECT_EQ(write(stop[1], "x", 1), 1);
    int status = -1, polls = 0;
    ASSERT_EQ(waitpid(poller, &status, 0), poller);
    EXPECT_EQ(read(count[0], &polls, sizeof polls), static_cast<ssize_t>(sizeof polls));
    for (int fd : {stop[0], stop[1], count[0], count[1]}) close(fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a status reply was not the status";
    EXPECT_EQ(wrong, 0) << "an upload or a counter value failed or read back wrong";

    // The printer's side: every command whole, none dropped, no stray bytes.
    const std::vector<LogEntry> log = AwaitLog(from, static_cast<std::size_t>(uploads + 2 * values + polls));
    std::map<std::string, int> received;
    std::set<uint32_t> value_crcs;
    for (int value = 0; value < values; ++value) value_crcs.insert(Received("", "", wire::LengthField(value)).crc);
    int others = 0;
    const LogEntry upload = Received(line.kind, "PFW_UPDFLASH_PROGRAM", image);
    for (const LogEntry& entry : log) {
      if (entry.kind != LogEntry::Kind::kReceived || entry.line != line.kind) {
        ++others;
        ADD_FAILURE() << "the printer logged " << printer::LogLine(entry);
      } else if (entry.name == "PFW_UPDFLASH_PROGRAM") {
        EXPECT_EQ(entry, upload) << printer::LogLine(entry);
      } else if (entry.name == "PMNT_WTCOUNTERP_SET") {
        EXPECT_EQ(value_crcs.count(entry.crc), 1u) << "not a value that was set: " << printer::LogLine(entry);
      }
      ++received[entry.name];
    }
    EXPECT_EQ(others, 0);
    EXPECT_EQ(received["PFW_UPDFLASH_PROGRAM"], uploads);
    EXPECT_EQ(received["PMNT_WTCOUNTERP_SET"], values);
    EXPECT_EQ(received["PMNT_RDCOUNTER_P"], values);
    EXPECT_EQ(received["PSTATUS"], polls);
    std::printf("measured: over %s in %lld ms: %d uploads of 5 MiB and %d counter values set and read back, "
                "%d status polls from another process; the printer logged %zu commands, %d not whole; first wrong reply "
                "after %lld ms (-1: none)\n",
                line.kind, static_cast<long long>(elapsed), uploads, values, polls, log.size(), others,
                static_cast<long long>(first_wrong));
  }
}

}  // namespace
}  // namespace zirori::device_test
