// Which device paths the checks let through, on real files of this machine:
// pseudo-terminals pass; /dev/null, memory, terminals of the machine,
// regular files, directories, FIFOs, block devices and symlinks or ".."
// paths to any of them are refused, unless the port map widens a character
// device.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "endpoint_checks.h"

namespace zirori::device {
namespace {

// The first block device under /dev, or "".
std::string SomeBlockDevice() {
  // The order of the walk is unspecified, so "first" means whichever one it meets first. Without
  // skip_permission_denied, a folder the test user may not read would end the walk with an
  // exception.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           "/dev", std::filesystem::directory_options::skip_permission_denied)) {
    // With an error code, an entry that vanishes during the walk counts as no block device instead
    // of throwing. is_block_file follows links, hence the second check: the path returned is the
    // device node itself.
    std::error_code error;
    if (entry.is_block_file(error) && !entry.is_symlink(error)) return entry.path().string();
  }
  return "";
}

// Gives each test an empty folder for its files and links, and a fresh pseudo-terminal whose path
// is in pty_.
class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side apart; remove_all clears what an
    // earlier run with the same id may have left.
    folder_ = (std::filesystem::temp_directory_path() / ("zirori-endpoints-" + std::to_string(getpid()))).string();
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    // O_NOCTTY keeps the terminal from becoming this process's controlling one. The master stays
    // open until TearDown because the path in pty_ lasts only as long as it does.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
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

TEST_F(EndpointTest, PrinterAndSerialLinesPass) {
  std::filesystem::create_symlink(pty_, folder_ + "/printer-link");
  // For "/dev/pts/3" this gives "/dev/../dev/pts/3". All three spellings must come out as the same
  // resolved path.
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
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/null", folder_ + "/null-link");
  std::filesystem::create_symlink(file, folder_ + "/file-link");
  std::filesystem::create_symlink(folder_ + "/missing", folder_ + "/dangling");

  // `says` is looked for anywhere in the error, so a case may give just the part of the message
  // that matters to it.
  struct Case {
    std::string path;
    std::string says;
  };
  // The "/dev/../" case starts under /dev but leads to the regular file, and its message must name
  // the resolved path. The dangling link must read as a missing device, not as a link.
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
  // Not every machine has this node, so the case is added only where it exists.
  if (std::filesystem::exists("/dev/tty0")) cases.push_back({"/dev/tty0", "a terminal of this machine (tty0)"});
  for (const Case& c : cases) {
    CheckedDevice device;
    std::string error;
    EXPECT_FALSE(CheckDevicePath(c.path, false, &device, &error)) << c.path;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
  }
  // The port map widens character devices only.
  CheckedDevice device;
  std::string error;
  // The second argument stands for the port map's widening: the same /dev/null that was refused
  // above now passes, while the file, FIFO and folder below still fail.
  EXPECT_TRUE(CheckDevicePath("/dev/null", true, &device, &error)) << error;
  for (const std::string& path : {file, fifo, folder_}) {
    EXPECT_FALSE(CheckDevicePath(path, true, &device, &error)) << path;
  }
}

TEST_F(EndpointTest, BlockDevicesAndLinksToThemAreRefused) {
  const std::string block = SomeBlockDevice();
  if (block.empty()) GTEST_SKIP() << "this machine has no block device under /dev";
  std::filesystem::create_symlink(block, folder_ + "/block-link");
  // Three ways to one device: directly, through a link, and through a ".." path that ends in that
  // link.
  for (const std::string& path : {block, folder_ + "/block-link", "/dev/../" + folder_.substr(1) + "/block-link"}) {
    CheckedDevice device;
    std::string error;
    EXPECT_FALSE(CheckDevicePath(path, false, &device, &error)) << path;
    // Widening must not help a block device. This call comes last, so the message checked below is
    // the one given with widening on.
    EXPECT_FALSE(CheckDevicePath(path, true, &device, &error)) << path;
    EXPECT_NE(error.find("refused: a block device"), std::string::npos) << path << ": " << error;
  }
}

}  // namespace
}  // namespace zirori::device
