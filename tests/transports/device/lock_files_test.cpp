// The TCP endpoints' lock files: one name for every spelling of an
// endpoint, the folder that ZIRORI_LOCK_DIR names, and the open sequence on
// real files, as this user and as another one, under the kernel's rule for
// other users' files in sticky folders (fs.protected_regular = 2).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "device_transport.h"
#include "e2e.h"
#include "lock_files.h"
#include "name_lookup.h"
#include "platform/environment.h"

namespace zirori::device {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// open(2) under fs.protected_regular = 2, which this machine may have off:
// with O_CREAT and without O_EXCL, an existing regular file in a sticky
// folder that its group or everyone may write is refused with EACCES unless
// it belongs to the folder's owner or to the caller. Root is no exception.
int ProtectedOpen(const char* path, int flags, mode_t mode) {
  struct stat file {};
  struct stat folder {};
  if ((flags & O_CREAT) && !(flags & O_EXCL) && lstat(path, &file) == 0 && S_ISREG(file.st_mode) &&
      stat(fs::path(path).parent_path().c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) &&
      (folder.st_mode & (S_IWGRP | S_IWOTH)) && file.st_uid != folder.st_uid && file.st_uid != geteuid()) {
    errno = EACCES;
    return -1;
  }
  return open(path, flags, mode);
}

// Runs `checks` in order in a child that became the user nobody; the exit
// status names the first that failed, counted from 1 (100: no such user).
// The checks stay on the caller's stack: the child leaves by _exit, and a
// heap block it inherited would be reported lost by a leak checker.
int AsNobody(std::initializer_list<std::function<bool()>> checks) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
    umask(077);
    int number = 0;
    for (const auto& check : checks) {
      ++number;
      if (!check()) _exit(number);
    }
    _exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string PathFor(const std::string& host, int family, const char* port = "9100") {
  addrinfo hints {};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port, &hints, &found) != 0) return "unresolved";
  std::string path;
  if (!TcpLockPath("/locks", found->ai_addr, found->ai_addrlen, &path)) path = "no numeric form";
  freeaddrinfo(found);
  return path;
}

TEST(TcpLockPathTest, EverySpellingOfAnEndpointTakesOneLock) {
  const std::string v4 = "/locks/zirori-tcp-127.0.0.1-9100.lock";
  const std::string v6 = "/locks/zirori-tcp-[::1]-9100.lock";
  struct Case {
    const char* host;
    int family;
    std::string path;
  };
  const Case cases[] = {
      {"127.0.0.1", AF_INET, v4},
      {"127.1", AF_INET, v4},
      {"::ffff:127.0.0.1", AF_INET6, v4},
      {"::FFFF:7F00:1", AF_INET6, v4},
      {"::1", AF_INET6, v6},
      {"0:0:0:0:0:0:0:1", AF_INET6, v6},
      {"FE80::A", AF_INET6, "/locks/zirori-tcp-[fe80::a]-9100.lock"},
      {"127.0.0.2", AF_INET, "/locks/zirori-tcp-127.0.0.2-9100.lock"},
  };
  for (const Case& c : cases) EXPECT_EQ(PathFor(c.host, c.family), c.path) << c.host;
  EXPECT_EQ(PathFor("127.0.0.1", AF_INET, "09101"), "/locks/zirori-tcp-127.0.0.1-9101.lock");
  // By name, where the name resolves.
  const std::string unresolved = device_test::WhyNoIpv4Loopback("localhost");
  if (!unresolved.empty()) GTEST_SKIP() << "the cases by host name: " << unresolved;
  for (const char* name : {"localhost", "LOCALHOST"}) EXPECT_EQ(PathFor(name, AF_INET), v4) << name;
}

// The USB device's lock is named as sysfs names the device, which both the
// usblp node (its interface "1-1.4:1.0") and libusb (bus and ports) lead to.
TEST(UsbLockPathTest, TheDevicesNameInSysfsNamesItsLock) {
  struct Case {
    unsigned bus;
    std::vector<unsigned char> ports;
    std::string sysfs;
  };
  const Case cases[] = {{1, {1}, "1-1"}, {1, {1, 4}, "1-1.4"}, {3, {2, 10, 7}, "3-2.10.7"}, {12, {}, "12"}};
  for (const Case& c : cases) {
    EXPECT_EQ(UsbDeviceName(c.bus, c.ports.data(), static_cast<int>(c.ports.size())), c.sysfs);
    EXPECT_EQ(UsbLockPath("/locks", c.sysfs), "/locks/zirori-usb-" + c.sysfs + ".lock");
  }
}

class LockFileTest : public e2e::StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    // A folder as the system's lock folder is: sticky, everyone may write.
    locks_ = FilePath("locks");
    fs::create_directory(locks_);
    ASSERT_EQ(chmod(locks_.c_str(), 01777), 0);
  }
  void TearDown() override {
    platform::UnsetEnvironmentValue(ZIRORI_DEVICE_LOCK_DIR_VARIABLE);
    StateTest::TearDown();
  }
  std::string Lock(const std::string& name) const { return locks_ + "/" + name; }
  std::string locks_;
};

TEST_F(LockFileTest, TheFolderIsTheSettingsOrTheSystems) {
  platform::UnsetEnvironmentValue(ZIRORI_DEVICE_LOCK_DIR_VARIABLE);
  std::string folder, error;
  ASSERT_TRUE(LockFolder(&folder, &error)) << error;
  EXPECT_TRUE(folder == "/run/lock" || folder == "/var/lock" || folder == "/tmp") << folder;
  platform::SetEnvironmentValue(ZIRORI_DEVICE_LOCK_DIR_VARIABLE, locks_);
  ASSERT_TRUE(LockFolder(&folder, &error)) << error;
  EXPECT_EQ(folder, locks_);

  e2e::WriteText(Lock("file"), "");
  struct Case {
    std::string value;
    const char* why;
  };
  const Case refused[] = {
      {"locks", "not an absolute path"},
      {Lock("missing"), "no such file or folder"},
      {Lock("file"), "not a folder"},
  };
  for (const Case& c : refused) {
    platform::SetEnvironmentValue(ZIRORI_DEVICE_LOCK_DIR_VARIABLE, c.value);
    EXPECT_FALSE(LockFolder(&folder, &error)) << c.value;
    EXPECT_EQ(error, "ZIRORI_LOCK_DIR=" + c.value + " is refused: the absolute path of an existing folder is needed (" +
                         c.why + ")");
  }
}

TEST_F(LockFileTest, AMissingFileIsMadeForEveryUserAndOpenedAgainAfter) {
  const mode_t saved = umask(077);
  std::string notice;
  const int made = OpenLockFile(Lock("a.lock"), &notice);
  umask(saved);
  ASSERT_GE(made, 0) << notice;
  EXPECT_EQ(notice, "");
  struct stat info {};
  ASSERT_EQ(stat(Lock("a.lock").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0666u);

  const int again = OpenLockFile(Lock("a.lock"), &notice);
  ASSERT_GE(again, 0) << notice;
  struct stat opened {};
  ASSERT_EQ(fstat(again, &opened), 0);
  EXPECT_EQ(opened.st_ino, info.st_ino);
  ASSERT_EQ(flock(made, LOCK_EX | LOCK_NB), 0);
  EXPECT_NE(flock(again, LOCK_EX | LOCK_NB), 0) << "two opens of one lock file do not exclude each other";
  close(made);
  close(again);
}

TEST_F(LockFileTest, WhatCannotBeUsedIsANoticeAndNothingIsFollowedOrMade) {
  e2e::WriteText(FilePath("target"), "kept");
  fs::create_symlink(FilePath("target"), Lock("link.lock"));
  fs::create_symlink(FilePath("made-through-a-link"), Lock("dangling.lock"));
  fs::create_directory(Lock("folder.lock"));
  ASSERT_EQ(mkfifo(Lock("fifo.lock").c_str(), 0666), 0);
  struct Case {
    std::string path;
    const char* why;
  };
  const Case cases[] = {
      {Lock("link.lock"), "a symbolic link, which is not followed"},
      {Lock("dangling.lock"), "a symbolic link, which is not followed"},
      {Lock("folder.lock"), "not a regular file"},
      {Lock("fifo.lock"), "not a regular file"},
      {Lock("missing/x.lock"), "no such file or folder"},
  };
  for (const Case& c : cases) {
    std::string notice;
    EXPECT_EQ(OpenLockFile(c.path, &notice), -1) << c.path;
    EXPECT_EQ(notice, "the lock file " + c.path + " cannot be used (" + c.why +
                          "): the exchange goes ahead without the printer's lock");
  }
  EXPECT_FALSE(e2e::Exists(FilePath("made-through-a-link")));
  EXPECT_EQ(e2e::ReadText(FilePath("target")), "kept");
}

// Root's lock file opened and shared by nobody; nobody's opened by root,
// where an open with O_CREAT is refused; a file nobody may not read is a
// notice.
TEST_F(LockFileTest, AnotherUsersLockFileIsOpenedAndShared) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const mode_t saved = umask(077);
  std::string notice;
  const int root_lock = OpenLockFile(Lock("root.lock"), &notice, ProtectedOpen);
  umask(saved);
  ASSERT_GE(root_lock, 0) << notice;
  ASSERT_EQ(flock(root_lock, LOCK_EX | LOCK_NB), 0);
  const int secret = open(Lock("private.lock").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(secret, 0);
  close(secret);

  const int failed = AsNobody({
      [&] { return (notice.clear(), OpenLockFile(Lock("root.lock"), &notice, ProtectedOpen)) >= 0; },
      [&] {
        const int fd = OpenLockFile(Lock("root.lock"), &notice, ProtectedOpen);
        return flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;  // root holds it
      },
      [&] { return OpenLockFile(Lock("nobody.lock"), &notice, ProtectedOpen) >= 0 && notice.empty(); },
      [&] { return OpenLockFile(Lock("private.lock"), &notice, ProtectedOpen) == -1; },
      [&] { return notice.find("(permission denied)") != std::string::npos; },
  });
  EXPECT_EQ(failed, 0) << "the check that failed, counted from 1 (100: cannot become nobody)";
  close(root_lock);

  struct stat info {};
  ASSERT_EQ(stat(Lock("nobody.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_mode & 07777, 0666u);
  const int fd = OpenLockFile(Lock("nobody.lock"), &notice, ProtectedOpen);
  ASSERT_GE(fd, 0) << notice;
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
}

}  // namespace
}  // namespace zirori::device
