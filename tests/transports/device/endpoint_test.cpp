// Which device paths the checks let through, on real files of this machine:
// pseudo-terminals pass; /dev/null, memory, terminals of the machine,
// regular files, directories, FIFOs, block devices and symlinks or ".."
// paths to any of them are refused, unless the port map widens a character
// device. The class decision for what sysfs says, for the devices this
// machine lacks; and an open that finds another device than the one checked.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "endpoint_checks.h"
#include "line_io.h"

namespace zirori::device {
namespace {

// The first block device under /dev, or "".
std::string SomeBlockDevice() {
  // Folders this user may not enter are skipped; without that option the walk would throw on the
  // first one.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           "/dev", std::filesystem::directory_options::skip_permission_denied)) {
    std::error_code error;
    // is_block_file follows links, so a link to a disk would pass it too; the second check keeps
    // only real nodes, because the caller makes its own link. With the error_code overloads, a
    // node that vanishes during the walk counts as no match instead of throwing.
    if (entry.is_block_file(error) && !entry.is_symlink(error)) return entry.path().string();
  }
  return "";
}

// Gives each test an empty folder and one fresh pseudo-terminal. The master side stays open until
// TearDown, because the /dev/pts node goes away once it is closed.
class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Within one process the
    // tests reuse the name in turn, so leftovers are removed first.
    folder_ = (std::filesystem::temp_directory_path() / ("zirori-endpoints-" + std::to_string(getpid()))).string();
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    // ptsname may reuse its buffer at the next call, so the path is copied into a string at once.
    pty_ = ptsname(master_);
  }
  void TearDown() override {
    close(master_);
    std::filesystem::remove_all(folder_);
  }
  std::string folder_;
  std::string pty_;
  int master_ = -1;
};

// Three spellings of one line must end at the same resolved path, so that what follows the check
// works on the real node and not on a link.
TEST_F(EndpointTest, PrinterAndSerialLinesPass) {
  std::filesystem::create_symlink(pty_, folder_ + "/printer-link");
  // For /dev/pts/5 the last slash is at index 8, so substr(9) gives "5" and the path becomes
  // /dev/../dev/pts/5.
  const std::string dotted = "/dev/../dev/pts/" + pty_.substr(pty_.rfind('/') + 1);
  for (const std::string& path : {pty_, folder_ + "/printer-link", dotted}) {
    CheckedDevice device;
    std::string error;
    ASSERT_TRUE(CheckDevicePath(path, false, &device, &error)) << path << ": " << error;
    EXPECT_EQ(device.resolved, pty_) << path;
    EXPECT_EQ(device.kind, "pseudo-terminal") << path;
  }
}

TEST_F(EndpointTest, EverythingElseIsRefusedBeforeItIsOpened) {
  const std::string file = folder_ + "/file";
  const std::string fifo = folder_ + "/fifo";
  { std::ofstream(file) << ""; }
  // No process opens the other end of this FIFO, so a blocking open of it would hang the test
  // instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/null", folder_ + "/null-link");
  std::filesystem::create_symlink(file, folder_ + "/file-link");
  // The target is never created: a dangling link has to read as a missing device, not as a refused
  // kind of file.
  std::filesystem::create_symlink(folder_ + "/missing", folder_ + "/dangling");

  struct Case {
    std::string path;
    std::string says;
  };
  // Each text is searched for within the error, so a case may give just the part that matters.
  // Paths are judged by what they resolve to: with the file at /tmp/d/file, the dotted case asks
  // for /dev/../tmp/d/file and the refusal names /tmp/d/file.
  std::vector<Case> cases = {
      {"/dev/null", "refused: a character device of class mem (null)"},
      {"/dev/zero", "refused: a character device of class mem (zero)"},
      {"/dev/urandom", "class mem"},
      {"/dev/tty", "refused: a terminal of this machine (tty)"},
      {"/dev/ptmx", "refused: a terminal of this machine (ptmx)"},
      {folder_ + "/null-link", "refused: a character device of class mem (null), not a printer or serial line (/dev/null)"},
      {"/dev/../" + file.substr(1), "refused: a regular file (" + file + ")"},
      {folder_ + "/file-link", "refused: a regular file"},
      {folder_, "refused: a directory"},
      {fifo, "refused: a FIFO"},
      {"/dev/usb/lp97", "no such device"},
      {folder_ + "/dangling", "no such device"},
  };
  // Not every machine has these two nodes, containers for instance. Where one is absent the answer
  // would be about a missing device, so the case is added only if the node exists.
  for (const char* terminal : {"console", "tty0"}) {
    const std::string path = std::string("/dev/") + terminal;
    if (std::filesystem::exists(path)) cases.push_back({path, std::string("a terminal of this machine (") + terminal + ")"});
  }
  for (const Case& c : cases) {
    CheckedDevice device;
    std::string error;
    EXPECT_FALSE(CheckDevicePath(c.path, false, &device, &error)) << c.path;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
  }
  // The port map widens character devices only.
  CheckedDevice device;
  std::string error;
  // The third argument is the port map's widening. It turns the refusal of /dev/null above into a
  // pass, while the file, the FIFO and the folder stay refused because they are not character
  // devices.
  EXPECT_TRUE(CheckDevicePath("/dev/null", true, &device, &error)) << error;
  for (const std::string& path : {file, fifo, folder_}) {
    EXPECT_FALSE(CheckDevicePath(path, true, &device, &error)) << path;
  }
}

// Feeds made-up entries straight to PrinterLineKind, so the decision is tested without the
// devices.
TEST(DeviceClassTest, OnlyPrinterAndSerialNodesPassWhateverTheirClassHolds) {
  struct Case {
    SysfsEntry entry;
    const char* kind;  // "" when refused
    const char* says;  // the refusal
  };
  // The entries sit on both sides of each border. Class usbmisc holds usb/lp0 but also
  // usb/hiddev0, so the class alone cannot decide. In class tty, 4:63 is a console terminal and
  // 4:64 is ttyS0. Without a class, majors 136 and 143 pass as pseudo-terminals and 144 is
  // refused.
  const Case cases[] = {
      {{180, 0, true, "usbmisc", "usb/lp0"}, "USB printer", ""},
      {{180, 96, true, "usbmisc", "usb/hiddev0"}, "", "a character device of class usbmisc (usb/hiddev0)"},
      {{180, 192, true, "usbmisc", "usb/legousbtower0"}, "", "class usbmisc"},
      {{6, 0, true, "printer", "lp0"}, "parallel printer", ""},
      {{4, 64, true, "tty", "ttyS0"}, "serial line", ""},
      {{188, 0, true, "tty", "ttyUSB0"}, "serial line", ""},
      {{5, 1, true, "tty", "console"}, "", "a terminal of this machine (console)"},
      {{4, 63, true, "tty", "tty63"}, "", "a terminal of this machine (tty63)"},
      {{1, 3, true, "mem", "null"}, "", "a character device of class mem (null)"},
      {{136, 4, false, "", ""}, "pseudo-terminal", ""},
      {{143, 4, false, "", ""}, "pseudo-terminal", ""},
      {{144, 0, false, "", ""}, "", "a character device (144:0) that the system does not class"},
  };
  for (const Case& c : cases) {
    std::string refusal;
    const std::string what = c.entry.subsystem + " " + c.entry.name + " " + std::to_string(c.entry.major);
    EXPECT_EQ(PrinterLineKind(c.entry, &refusal), c.kind) << what;
    // An empty text is found in any string, so for accepted entries this line proves nothing; the
    // check below demands that their refusal is empty.
    EXPECT_NE(refusal.find(c.says), std::string::npos) << what << ": " << refusal;
    if (*c.kind != '\0') {
      EXPECT_EQ(refusal, "") << what;
    }
  }
}

// The open finds another device where the checked one was: a pseudo-terminal
// checked, then another in its place. The second line is left as it was.
TEST_F(EndpointTest, AnOpenThatFindsAnotherDeviceIsRefused) {
  const int other_master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(other_master, 0);
  ASSERT_EQ(grantpt(other_master), 0);
  ASSERT_EQ(unlockpt(other_master), 0);
  const std::string other = ptsname(other_master);
  termios before {};
  // On Linux the master reports the settings of the line behind it, so they can be read without
  // opening the other side.
  ASSERT_EQ(tcgetattr(other_master, &before), 0);
  // Raw mode switches ECHO off. It must be on now, or the comparison at the end could not show
  // that the line was touched.
  ASSERT_NE(before.c_lflag & ECHO, 0u);

  CheckedDevice checked;
  std::string error;
  ASSERT_TRUE(CheckDevicePath(pty_, false, &checked, &error)) << error;
  {
    Line line(1000);
    EXPECT_TRUE(line.OpenDevice(checked, &error)) << error;  // the device checked opens
  }
  // Only the path changes; the rest of the record still describes the first pseudo-terminal. This
  // is the state left when a node is replaced between check and open. The open above succeeded
  // with the same record, so the path is what makes this one fail.
  checked.resolved = other;
  {
    Line line(1000);
    EXPECT_FALSE(line.OpenDevice(checked, &error)) << other;
    EXPECT_NE(error, "");
  }
  termios after {};
  ASSERT_EQ(tcgetattr(other_master, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "the other line was put in raw mode";
  close(other_master);
}

TEST_F(EndpointTest, BlockDevicesAndLinksToThemAreRefused) {
  const std::string block = SomeBlockDevice();
  if (block.empty()) GTEST_SKIP() << "this machine has no block device under /dev";
  std::filesystem::create_symlink(block, folder_ + "/block-link");
  // The node itself, a link to it, and a way to that link that starts under /dev and leaves it
  // through "..".
  for (const std::string& path : {block, folder_ + "/block-link", "/dev/../" + folder_.substr(1) + "/block-link"}) {
    CheckedDevice device;
    std::string error;
    EXPECT_FALSE(CheckDevicePath(path, false, &device, &error)) << path;
    // Widening must not help a block device. Both calls share the error string, so the text
    // checked next is read after this second one.
    EXPECT_FALSE(CheckDevicePath(path, true, &device, &error)) << path;
    EXPECT_NE(error.find("refused: a block device"), std::string::npos) << path << ": " << error;
  }
}

}  // namespace
}  // namespace zirori::device
