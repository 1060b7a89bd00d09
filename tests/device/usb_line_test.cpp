// The device transport's libusb path, end to end: the zirori tool on
// usb:VVVV:PPPP names and port map entries, against fake USB printers
// (umockdev) whose logs say what each received and sent. Every case runs
// twice: plainly, and with a zero-length packet before each reply and the
// reply cut into short bulk-in transfers.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "crc32.h"
#include "device_transport.h"
#include "e2e.h"
#include "process.h"
#include "tool_run.h"
#include "usb_fake_printer.h"

namespace zirori::device {
namespace {

using usb_fake::FakeUsbPrinters;
using usb_fake::UsbPrinterBehaviour;
using usb_fake::UsbPrinterSpec;
using Log = std::vector<std::string>;

constexpr int kTimeoutMs = 300;
constexpr int kSlackMs = 1500;  // a loaded machine, the sanitizers
const std::string kName = "usb:1209:5a52";
const Log kOpened = {"claim 0", "alt 0 1", "in cancelled"};  // claimed, setting 1 chosen, stale bytes looked for
const Log kReleased = {"release 0", "attach-driver 0"};

Log Joined(std::initializer_list<Log> parts) {
  Log all;
  for (const Log& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string Received(std::size_t length, const std::string& payload_or_empty, const std::string& name) {
  const uint32_t crc = payload_or_empty.empty() ? 0 : wire::Crc32(0, payload_or_empty.data(), payload_or_empty.size());
  return "received usb " + std::to_string(length) + " " + wire::Crc32Text(crc) + " " + name;
}

// The bulk-in transfers of a log's reply: their sizes in order.
std::vector<int> InTransfers(const Log& log) {
  std::vector<int> sizes;
  for (const std::string& line : log) {
    if (line.compare(0, 3, "in ") == 0 && line != "in cancelled") sizes.push_back(std::stoi(line.substr(3)));
  }
  return sizes;
}

// The log without its bulk-in transfers, which the split run changes.
Log WithoutInTransfers(const Log& log) {
  Log rest;
  for (const std::string& line : log) {
    if (line.compare(0, 3, "in ") != 0 || line == "in cancelled") rest.push_back(line);
  }
  return rest;
}

class UsbLineTest : public e2e::StateTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    e2e::SetEnvironment(ZIRORI_DEVICE_TIMEOUT_VARIABLE, std::to_string(kTimeoutMs));
    map_ = FilePath("ports.conf");
    e2e::WriteText(map_, "");
    e2e::SetEnvironment(ZIRORI_DEVICE_PORTS_VARIABLE, map_);
    locks_ = FilePath("locks");
    ASSERT_TRUE(std::filesystem::create_directory(locks_));
    e2e::SetEnvironment(ZIRORI_DEVICE_LOCK_DIR_VARIABLE, locks_);
    std::string error;
    ASSERT_TRUE(fakes_.Start(&error)) << error;
    // Only the tool runs under umockdev's preload, not this program.
    for (const auto& [name, value] : fakes_.Environment()) e2e::SetEnvironment(name, value);
  }
  void TearDown() override {
    for (const char* name : {"LD_PRELOAD", "UMOCKDEV_DIR", ZIRORI_DEVICE_TIMEOUT_VARIABLE, ZIRORI_DEVICE_PORTS_VARIABLE,
                             ZIRORI_DEVICE_LOCK_DIR_VARIABLE}) {
      e2e::UnsetEnvironment(name);
    }
    StateTest::TearDown();
  }
  void AddPrinters(std::size_t count, UsbPrinterSpec spec = {}, UsbPrinterBehaviour behaviour = {}) {
    behaviour.split = GetParam();
    for (std::size_t i = 0; i < count; ++i) {
      spec.serial = "ZR000" + std::to_string(i + 1);
      spec.port = static_cast<unsigned>(i + 1);
      std::string error;
      ASSERT_TRUE(fakes_.Add(spec, &error)) << error;
      fakes_.Set(i, behaviour);
    }
  }
  e2e::ToolRun Tool(const std::vector<std::string>& arguments) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> all = {"--device"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    e2e::ToolRun run = e2e::RunTool(all, FilePath("out.txt"), FilePath("err.txt"));
    elapsed_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return run;
  }
  // What a reply's bulk-in transfers must look like in this run.
  void ExpectReplyTransfers(const Log& log) {
    const std::vector<int> sizes = InTransfers(log);
    ASSERT_FALSE(sizes.empty());
    int total = 0;
    for (int size : sizes) total += size;
    EXPECT_GE(total, 8) << "a reply frame has its 8-digit length field at least";
    if (GetParam()) {
      EXPECT_EQ(sizes.front(), 0) << "a zero-length packet first";
      EXPECT_GT(sizes.size(), 3u);
      EXPECT_LE(*std::max_element(sizes.begin(), sizes.end()), 3);
    } else {
      EXPECT_EQ(sizes, std::vector<int>{total});
    }
  }

  FakeUsbPrinters fakes_;
  std::string map_;
  std::string locks_;
  int64_t elapsed_ms_ = 0;
};

// The log cut into commands, each ending where its claim was let go.
std::vector<Log> Commands(const Log& log) {
  std::vector<Log> commands(1);
  for (const std::string& line : log) {
    commands.back().push_back(line);
    if (line == kReleased.back()) commands.emplace_back();
  }
  if (commands.back().empty()) commands.pop_back();
  return commands;
}

// Queries: each sent as one command, its reply read across every bulk-in
// transfer it takes, the interface claimed for the command and released.
TEST_P(UsbLineTest, AQueryReadsItsReplyAcrossEveryBulkInTransfer) {
  AddPrinters(1);
  EditPort("USB001", {{"numbers", {{"CA", 4321}}}});
  struct Case {
    std::vector<std::string> arguments;
    std::string printed;      // in the tool's output
    std::size_t queries;      // the commands the tool sends
    std::string first_query;  // the first of them, as the printer received it
  };
  const Case cases[] = {
      {{"-p", kName, "status"}, "0x00010001 (65537)", 1, Received(0, "", "PSTATUS")},
      {{"-p", kName, "counters"}, "4321", 7, Received(0, "", "PINFO  PQTY")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[2]);
    fakes_.ClearLog(0);
    const e2e::ToolRun run = Tool(c.arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.printed), std::string::npos) << run.out;
    const std::vector<Log> commands = Commands(fakes_.Log(0));
    ASSERT_EQ(commands.size(), c.queries);
    EXPECT_EQ(WithoutInTransfers(commands.front()), Joined({kOpened, {"out 32", c.first_query}, kReleased}));
    for (const Log& command : commands) {
      SCOPED_TRACE(command.at(4));
      ExpectReplyTransfers(command);
      EXPECT_EQ(WithoutInTransfers(command).size(), kOpened.size() + 2 + kReleased.size());
    }
  }
}

// Writes: every piece of one command within one claim, and the printer
// took them as that command.
TEST_P(UsbLineTest, AMultiPieceWriteReachesThePrinterAsOneCommand) {
  AddPrinters(1);
  std::string image(200000, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 7919) >> 3);
  const std::string image_file = FilePath("image.bin");
  e2e::WriteText(image_file, image);
  struct Case {
    std::vector<std::string> arguments;
    Log received;
  };
  // The head (its pieces kept until the payload starts) goes in one
  // transfer; libusb cuts a transfer into URBs of 16 KiB.
  Log upload = {"out 32"};
  for (std::size_t left = image.size(); left > 0; left -= std::min<std::size_t>(left, 16384)) {
    upload.push_back("out " + std::to_string(std::min<std::size_t>(left, 16384)));
  }
  upload.push_back(Received(image.size(), image, "PFW_UPDFLASH_PROGRAM"));
  const Case cases[] = {
      {{"-p", kName, "set-counter-p", "1234"}, {"out 32", "out 8", Received(8, "00001234", "PMNT_WTCOUNTERP_SET")}},
      {{"-p", kName, "upload-firmware", image_file}, upload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[2]);
    fakes_.ClearLog(0);
    const e2e::ToolRun run = Tool(c.arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fakes_.Log(0), Joined({kOpened, c.received, kReleased}));
  }
  EXPECT_EQ(PortValue("USB001", "/numbers/CP"), 1234);
}

TEST_P(UsbLineTest, ASilentPrinterFailsAtTheTimeout) {
  UsbPrinterBehaviour silent;
  silent.silent = true;
  AddPrinters(1, {}, silent);
  const e2e::ToolRun run = Tool({"-p", kName, "status"});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find(kName + ": no reply within " + std::to_string(kTimeoutMs) + " ms"), std::string::npos) << run.err;
  EXPECT_GE(elapsed_ms_, kTimeoutMs);
  EXPECT_LT(elapsed_ms_, kTimeoutMs + kSlackMs);
  EXPECT_EQ(fakes_.Log(0), Joined({kOpened, {"out 32", Received(0, "", "PSTATUS"), "in cancelled"}, kReleased}));
}

// Another program's claim, our own lock held: a wait as for a lock, then a
// reason that says so, and nothing sent.
TEST_P(UsbLineTest, ABusyInterfaceSaysAnotherProgramHoldsThePrinter) {
  UsbPrinterBehaviour busy;
  busy.busy = true;
  AddPrinters(1, {}, busy);
  const e2e::ToolRun run = Tool({"-p", kName, "status"});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find(kName + ": busy: another program holds the printer"), std::string::npos) << run.err;
  EXPECT_GE(elapsed_ms_, 3 * kTimeoutMs);
  EXPECT_LT(elapsed_ms_, 3 * kTimeoutMs + kSlackMs);
  const Log log = fakes_.Log(0);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(std::count(log.begin(), log.end(), "claim 0 refused: busy"), static_cast<long>(log.size())) << log.back();
}

// Two of our processes never meet at the claim: the device's lock file
// (the one a usblp node of the same device takes) comes first.
TEST_P(UsbLineTest, TheDevicesLockFileComesBeforeTheClaim) {
  AddPrinters(1);
  const int held = open((locks_ + "/zirori-usb-1-1.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const e2e::ToolRun run = Tool({"-p", kName, "status"});
  close(held);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find(kName + ": busy: another exchange held the printer's lock"), std::string::npos) << run.err;
  EXPECT_EQ(fakes_.Log(0), Log{});
  EXPECT_EQ(Tool({"-p", kName, "status"}).status, 0);
}

TEST_P(UsbLineTest, AOneWayPrinterTakesWritesAndRefusesQueries) {
  UsbPrinterSpec one_way;
  one_way.one_way = true;
  AddPrinters(1, one_way);
  const e2e::ToolRun query = Tool({"-p", kName, "status"});
  EXPECT_NE(query.status, 0);
  EXPECT_NE(query.err.find(kName + ": this printer is one-way"), std::string::npos) << query.err;
  EXPECT_EQ(fakes_.Log(0), Log{}) << "nothing claimed, nothing sent";
  const e2e::ToolRun write = Tool({"-p", kName, "set-counter-p", "5"});
  EXPECT_EQ(write.status, 0) << write.err;
  // No setting to choose, no way back to look for stale bytes on.
  EXPECT_EQ(fakes_.Log(0), Joined({{"claim 0", "out 32", "out 8", Received(8, "00000005", "PMNT_WTCOUNTERP_SET")}, kReleased}));
}

// Which of several printers a name reaches: never a guess.
TEST_P(UsbLineTest, ANameReachesOnePrinterOrIsRefused) {
  AddPrinters(2);
  e2e::WriteText(map_, "SECOND usb:1209:5a52:ZR0002\nNONE usb:1209:5a52:ZR0009\n");
  struct Case {
    std::string name;
    std::string error;  // "" for success
    std::size_t device = 0;  // the one whose log shows the query
  };
  const Case cases[] = {
      {"SECOND", "", 1},
      {kName, kName + ": refused: 2 USB printers usb:1209:5a52 are attached: name one by its serial number in the port map"},
      {"USB001", "USB001 (/dev/usb/lp0): refused: no usblp node exists and 2 USB printers are attached"},
      {"NONE", "NONE (usb:1209:5a52:ZR0009): no such device: no USB printer usb:1209:5a52:ZR0009 is attached"},
      {"usb:1209:5a53", "usb:1209:5a53: no such device: no USB printer usb:1209:5a53 is attached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes_.ClearLog(0);
    fakes_.ClearLog(1);
    const e2e::ToolRun run = Tool({"-p", c.name, "status"});
    if (c.error.empty()) {
      EXPECT_EQ(run.status, 0) << run.err;
      const Log reached = fakes_.Log(c.device);
      const Log other = fakes_.Log(1 - c.device);
      EXPECT_EQ(std::count(reached.begin(), reached.end(), Received(0, "", "PSTATUS")), 1);
      EXPECT_EQ(std::count(other.begin(), other.end(), "claim 0"), 0);
      continue;
    }
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    if (c.error.find("refused") != std::string::npos) {
      EXPECT_NE(run.err.find("zirori ports"), std::string::npos);
    }
    for (std::size_t device : {0, 1}) {
      const Log log = fakes_.Log(device);
      EXPECT_EQ(std::count(log.begin(), log.end(), "claim 0"), 0) << "device " << device;
    }
  }
}

TEST_P(UsbLineTest, Usb001ReachesTheOnePrinterWhenNoUsblpNodeExists) {
  AddPrinters(1);
  const e2e::ToolRun run = Tool({"-p", "USB001", "status"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("0x00010001"), std::string::npos) << run.out;
  const Log log = fakes_.Log(0);
  EXPECT_EQ(WithoutInTransfers(log), Joined({kOpened, {"out 32", Received(0, "", "PSTATUS")}, kReleased}));
  const e2e::ToolRun second = Tool({"-p", "USB002", "status"});
  EXPECT_NE(second.err.find("USB002 (/dev/usb/lp1): no such device"), std::string::npos) << second.err;
}

INSTANTIATE_TEST_SUITE_P(Transfers, UsbLineTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Split" : "Plain"; });

}  // namespace
}  // namespace zirori::device
