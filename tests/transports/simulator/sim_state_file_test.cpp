// The simulated printer's state file as its users meet it: texts of any
// bytes, links and permissions, a state that cannot be written, the
// bounded wait for its lock, control without editing the file, the way out
// of firmware-update mode, and folders of their own for every run.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/state_file.h"
#include "sim_fixture.h"
#include "sim_state.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zirori::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string digits;
  for (unsigned char byte : bytes) digits += {kDigits[byte >> 4], kDigits[byte & 0x0F]};
  return digits;
}

bool OneLine(const std::string& text) { return !text.empty() && text.find('\n') == std::string::npos; }

// The temporary files left in `folder`, by name.
std::string Temporaries(const std::string& folder) {
  std::string names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp") != std::string::npos) names += name + " ";
  }
  return names;
}

class SimStateFileTest : public SimTest {
 protected:
  void TearDown() override {
    platform::UnsetEnvironmentValue(ZIRORI_SIM_LOCK_TIMEOUT_VARIABLE);
    std::error_code ignored;
    if (Exists(state_)) fs::permissions(state_, fs::perms::owner_write, fs::perm_options::add, ignored);
    SimTest::TearDown();
  }
  void MakeReadOnly(const std::string& path) {
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
};

TEST_F(SimStateFileTest, TextsOfAnyBytesAreKeptAndReadBackAsSent) {
  struct Case {
    const char* what;
    std::string sent;
    Json stored;
  };
  const Case cases[] = {
      {"Latin-1, not UTF-8", "CT-\xe9", Json{{"hex", "43542de9"}}},
      {"bytes UTF-8 never has", "\xff\xfe\x80\x01X", Json{{"hex", Hex("\xff\xfe\x80\x01X")}}},
      {"a cut UTF-8 sequence", "CT-\xc3", Json{{"hex", "43542dc3"}}},
      {"UTF-8 stays text", "CT-\xc3\xa9", "CT-\xc3\xa9"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(api().SetColorDataVersion(port_, c.sent.data(), static_cast<int32_t>(c.sent.size())), 1)
        << c.what << ": " << LastError();
    const Json state = ReadState(state_);
    EXPECT_EQ(state["ports"][kPort]["color_table"]["version"], c.stored) << c.what;
    for (int32_t selector : {-1, 0, 1}) {
      char buffer[4096] = {};
      const int32_t result = selector < 0 ? api().GetColorDataVersion(port_, buffer)
                                          : api().GetColorDataVersionRes(port_, buffer, selector);
      EXPECT_GT(result, 0) << c.what << " " << selector;
      EXPECT_EQ(std::string(buffer), c.sent) << c.what << " " << selector;
    }
  }
  // The hex form written by hand reads as its bytes, also in the reserve data.
  EditPort(kPort, {{"texts", {{"SERIAL_NUMBER", {{"hex", "5a52ff00"}}}}},
                   {"rfid_reserve_data", {"plain", {{"hex", "C3A9FF"}}}}});
  char buffer[4096] = {};
  EXPECT_GT(api().GetSerialNo(port_, buffer), 0) << LastError();
  EXPECT_EQ(std::string(buffer), std::string("ZR\xff"));  // up to the NUL the reply carries
  EXPECT_EQ(api().GetRfidReserveData(port_, buffer, 1), 2);
  EXPECT_EQ(std::string(buffer), "\xc3\xa9\xff");
}

#ifndef _WIN32
// Links and permission bits: Linux only (Windows has neither as such).
TEST_F(SimStateFileTest, ALinkedStateFileIsWrittenThroughAndKeepsItsModeAndOwner) {
  const std::string real = FilePath("real");
  fs::create_directory(real);
  const std::string target = (fs::path(real) / "state.json").string();
  struct Case {
    const char* what;
    std::string link_to;  // what the state file's link holds
    fs::perms mode;
  };
  const Case cases[] = {
      {"a relative link", "real/state.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
      {"an absolute link", target, fs::perms::owner_read | fs::perms::owner_write},
      {"a link to a link", FilePath("second-link"), fs::perms::owner_all | fs::perms::group_all},
  };
  fs::create_symlink(target, FilePath("second-link"));
  const bool root = geteuid() == 0;
  for (const Case& c : cases) {
    fs::remove(state_);
    fs::remove(target);
    fs::create_symlink(c.link_to, state_);
    // A dangling link: the first exchange creates its target.
    ASSERT_EQ(api().GetCounterA(port_), 312) << c.what << ": " << LastError();
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << c.what;
    fs::permissions(target, c.mode);
    if (root) {
      ASSERT_EQ(chown(target.c_str(), 4242, 4343), 0);
    }

    ASSERT_EQ(api().SetClearCounterA(port_), 1) << c.what << ": " << LastError();
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(state_))) << c.what;
    EXPECT_EQ(fs::read_symlink(state_).string(), c.link_to) << c.what;
    EXPECT_EQ(ReadState(target)["ports"][kPort]["numbers"]["CA"], 0) << c.what;
    EXPECT_EQ(fs::status(target).permissions(), c.mode) << c.what;
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    if (root) {
      EXPECT_EQ(info.st_uid, 4242u) << c.what;
      EXPECT_EQ(info.st_gid, 4343u) << c.what;
    }
    // The lock and the temporary file belong beside the target.
    EXPECT_TRUE(Exists(target + ".lock")) << c.what;
    EXPECT_EQ(Temporaries(real), "") << c.what;
    EXPECT_EQ(Temporaries(folder_), "") << c.what;
  }
}

// A folder the user may not write (a root folder as seen by another user,
// or one made read-only by this user), and another user's file in a folder
// the user may write. Root runs the checks in a child that becomes the
// user "nobody"; any other user runs them itself.
TEST_F(SimStateFileTest, AFolderThatCannotBeWrittenStillAnswersQueries) {
  const bool root = geteuid() == 0;
  const std::string locked_folder = FilePath("locked");
  const std::string open_folder = FilePath("open");
  fs::create_directory(locked_folder);
  fs::create_directory(open_folder);
  // Sticky, as /tmp is: a folder open to all without it is refused.
  fs::permissions(open_folder, fs::perms::all | fs::perms::sticky_bit);
  const std::string locked_state = (fs::path(locked_folder) / "state.json").string();
  const std::string open_state = (fs::path(open_folder) / "state.json").string();
  for (const std::string& state : {locked_state, open_state}) {
    WriteText(state, "{\"ports\": {}}");
    fs::permissions(state, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
  }
  // No lock file can be made in the locked folder: queries read without one.
  const fs::perms read_only_folder = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  if (!root) fs::permissions(locked_folder, read_only_folder);

  // Each check, numbered: the child's exit status names the first that failed.
  const std::function<bool()> checks[] = {
      [&] {
        platform::SetEnvironmentValue(ZIRORI_SIM_STATE_VARIABLE, locked_state);
        return api().GetCounterA(port_) == 312;
      },
      [&] { return LastNotice().find("not kept: cannot write the state file " + locked_state) != std::string::npos; },
      [&] { return api().SetClearCounterA(port_) == 0; },
      [&] { return LastError().find("cannot create the lock file " + locked_state + ".lock") != std::string::npos; },
      [&] { return ReadText(locked_state) == "{\"ports\": {}}"; },
      [&] { return Temporaries(locked_folder).empty(); },
      [&] {
        platform::SetEnvironmentValue(ZIRORI_SIM_STATE_VARIABLE, open_state);
        return api().SetClearCounterA(port_) == 1;
      },
      [&] { return ReadState(open_state)["ports"][kPort]["numbers"]["CA"] == 0; },
      [&] { return Temporaries(open_folder).empty(); },
  };
  const auto run = [&]() -> int {
    for (std::size_t i = 0; i < std::size(checks); ++i) {
      if (!checks[i]()) return static_cast<int>(i + 1);
    }
    return 0;
  };
  if (!root) {
    EXPECT_EQ(run(), 0) << "the check that failed, counted from 1";
    fs::permissions(locked_folder, fs::perms::owner_all);
    return;
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool nobody = setgid(65534) == 0 && setuid(65534) == 0;
    _exit(nobody ? run() : 100);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the check that failed, counted from 1 (100: cannot become nobody)";
  // The other user's file was rewritten in place: it is still root's, with its mode.
  struct stat info {};
  ASSERT_EQ(stat(open_state.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0666u);
}

// Another user (nobody) plants links in a folder open to all (sticky, as
// /tmp): the temporary file's old name to a file of root's, the lock's to
// a name that does not exist, and the state file itself to root's file.
// Root's exchanges then follow none of them.
TEST_F(SimStateFileTest, LinksPlantedByAnotherUserAreNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "planting links as another user needs root";
  const std::string shared = FilePath("shared");
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const std::string roots = FilePath("roots-file");
  WriteText(roots, "root's own\n");
  fs::permissions(roots, fs::perms::owner_read | fs::perms::owner_write);
  const std::string state = shared + "/s.json";
  const std::string linked_state = shared + "/t.json";
  const std::string written_state = shared + "/u.json";  // only its temporary file planted
  const std::string missing = shared + "/made-by-root";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool planted = setgid(65534) == 0 && setuid(65534) == 0 && symlink(roots.c_str(), (state + ".tmp").c_str()) == 0 &&
                         symlink(missing.c_str(), (state + ".lock").c_str()) == 0 &&
                         symlink(roots.c_str(), linked_state.c_str()) == 0 &&
                         symlink(roots.c_str(), (written_state + ".tmp").c_str()) == 0;
    _exit(planted ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nobody could not plant the links";

  // The lock cannot be had through a link: the query is answered, its count
  // not kept, and a write is refused.
  platform::SetEnvironmentValue(ZIRORI_SIM_STATE_VARIABLE, state);
  EXPECT_EQ(api().GetCounterA(port_), 312) << LastError();
  const std::string notice = LastNotice();
  EXPECT_NE(notice.find("cannot create the lock file " + state + ".lock"), std::string::npos) << notice;
  EXPECT_EQ(api().SetClearCounterA(port_), 0);
  EXPECT_TRUE(OneLine(LastError())) << LastError();
  // The state file is written beside the planted temporary name.
  platform::SetEnvironmentValue(ZIRORI_SIM_STATE_VARIABLE, written_state);
  EXPECT_EQ(api().SetClearCounterA(port_), 1) << LastError();
  EXPECT_EQ(ReadState(written_state)["ports"][kPort]["numbers"]["CA"], 0);
  // A link of another user as the state file is refused outright.
  platform::SetEnvironmentValue(ZIRORI_SIM_STATE_VARIABLE, linked_state);
  EXPECT_EQ(api().GetCounterA(port_), -1);
  EXPECT_EQ(LastError(), "the state file " + linked_state + " leads through the link " + linked_state +
                             " of another user (uid 65534), which is not followed");
  std::string text;
  EXPECT_FALSE(Control("reset", nullptr, &text));

  EXPECT_EQ(ReadText(roots), "root's own\n");
  struct stat info {};
  ASSERT_EQ(stat(roots.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_FALSE(Exists(missing));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(state + ".tmp")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(written_state + ".tmp")));
}

TEST_F(SimStateFileTest, AFolderOpenToOtherUsersIsRefused) {
  struct Case {
    fs::perms mode;
    gid_t group;        // the folder's group
    const char* shown;  // nullptr: accepted
  };
  const fs::perms all = fs::perms::all;
  const fs::perms group_all = fs::perms::owner_all | fs::perms::group_all;
  const bool root = geteuid() == 0;
  std::vector<Case> cases = {
      {all, getegid(), "0777"},
      {fs::perms::owner_all | fs::perms::others_all, getegid(), "0707"},
      {all | fs::perms::sticky_bit, getegid(), nullptr},
      {fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, getegid(), nullptr},
  };
  // Root may give a folder a group: a shared one (nogroup), and its own
  // private group (root), which only root is in.
  if (root) cases.push_back({group_all, 65534, "0770"});
  if (root) cases.push_back({group_all, 0, nullptr});
  int i = 0;
  for (const Case& c : cases) {
    const std::string folder = FilePath("folder" + std::to_string(i++));
    fs::create_directory(folder);
    fs::permissions(folder, c.mode);
    ASSERT_EQ(chown(folder.c_str(), geteuid(), c.group), 0) << folder;
    const std::string state = folder + "/s.json";
    platform::SetEnvironmentValue(ZIRORI_SIM_STATE_VARIABLE, state);
    if (c.shown == nullptr) {
      EXPECT_EQ(api().GetCounterA(port_), 312) << folder << ": " << LastError();
      EXPECT_TRUE(Exists(state)) << folder;
      continue;
    }
    EXPECT_EQ(api().GetCounterA(port_), -1) << folder;
    EXPECT_EQ(LastError(), "the folder " + folder + " of the state file is open to other users (mode " + c.shown +
                               ", writable by group or others and not sticky), who could plant links in it: give the "
                               "state file a folder of its own");
    EXPECT_TRUE(fs::is_empty(folder)) << folder;
  }
  // A link of the user's own into such a folder is refused too.
  fs::create_symlink(FilePath("folder0") + "/s.json", state_);
  platform::SetEnvironmentValue(ZIRORI_SIM_STATE_VARIABLE, state_);
  EXPECT_EQ(api().GetStatus(port_), StatusInvalid);
  EXPECT_NE(LastError().find("the folder " + FilePath("folder0") + " of the state file is open"), std::string::npos)
      << LastError();
}

#endif

TEST_F(SimStateFileTest, TheDefaultStateFileIsInAFolderOfTheUsersOwn) {
  const std::string a = FilePath("a"), b = FilePath("b"), c = FilePath("c");
  struct Case {
    std::vector<std::string> values;  // of `variables`; "" unsets
    std::string expected;             // "": refused
  };
#ifdef _WIN32
  const std::vector<std::string> variables = {"LOCALAPPDATA"};
  const std::string refusal = "no state file for the simulated printer: LOCALAPPDATA is not set";
  const Case cases[] = {{{a}, a + "\\ZiRori\\sim-printer.json"}, {{""}, ""}};
#else
  const std::vector<std::string> variables = {"XDG_STATE_HOME", "HOME", "XDG_RUNTIME_DIR"};
  const std::string refusal =
      "no state file for the simulated printer: none of XDG_STATE_HOME, HOME and XDG_RUNTIME_DIR is set";
  const Case cases[] = {
      {{a, b, c}, a + "/zirori/sim-printer.json"},
      {{"relative", b, c}, b + "/.local/state/zirori/sim-printer.json"},
      {{"", "relative", c}, c + "/zirori/sim-printer.json"},
      {{"", "", c}, c + "/zirori/sim-printer.json"},
      {{"", "", ""}, ""},
  };
#endif
  std::vector<std::string> saved;
  for (const std::string& variable : variables) saved.push_back(platform::EnvironmentValue(variable));
  const auto assign = [&variables](const std::vector<std::string>& values) {
    for (std::size_t v = 0; v < variables.size(); ++v) {
      if (values[v].empty()) platform::UnsetEnvironmentValue(variables[v]);
      else platform::SetEnvironmentValue(variables[v], values[v]);
    }
  };
  platform::UnsetEnvironmentValue(ZIRORI_SIM_STATE_VARIABLE);
  for (const Case& k : cases) {
    fs::remove_all(a), fs::remove_all(b), fs::remove_all(c);
    assign(k.values);
    const int32_t status = api().GetStatus(port_);
    const std::string error = LastError();
    if (k.expected.empty()) {
      EXPECT_EQ(status, StatusInvalid);
      EXPECT_EQ(error, refusal + "; set ZIRORI_SIM_STATE to the state file (a service: a file in its own state folder)");
    } else {
      EXPECT_EQ(status, 0x00010001) << k.expected << ": " << error;
      EXPECT_TRUE(Exists(k.expected)) << k.expected;
    }
  }
  assign(saved);
  platform::SetEnvironmentValue(ZIRORI_SIM_STATE_VARIABLE, state_);
}

// Nested arrays, `levels` deep with the state's object around them:
// generated, such a file is too large to keep in the tree.
std::string Nested(std::size_t levels) {
  return "{\"ports\": {}, \"kept\": " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

TEST(SimStateLimits, DepthAndSizeAreRefusedJustBeyondTheirLimits) {
  const std::string object = "{\"ports\": {}}";
  struct Case {
    const char* what;
    std::string content;
    const char* reason;  // "": accepted
  };
  const Case cases[] = {
      {"as deep as may be", Nested(sim::kMaxStateDepth), ""},
      {"a level deeper", Nested(sim::kMaxStateDepth + 1), "s.json nests arrays and objects deeper than 64 levels"},
      {"100,000 levels", Nested(100000), "deeper than 64 levels"},
      {"as large as may be", object + std::string(sim::kMaxStateBytes - object.size(), ' '), ""},
      {"a byte larger", object + std::string(sim::kMaxStateBytes - object.size() + 1, ' '),
       "s.json is larger than 4194304 bytes, the most a state file may hold"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    Json state;
    const std::string error = sim::ParseState(c.content, "s.json", &state);
    if (*c.reason == 0) {
      EXPECT_EQ(error, "") << c.what;
      EXPECT_TRUE(state["ports"].is_object()) << c.what;
    } else {
      EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
  }
}

TEST_F(SimStateFileTest, WhatIsNoStateFileIsRefusedUnreadAndLeftAsItIs) {
  struct Case {
    const char* what;
    std::string path;
    const char* reason;
    bool reset_mends;
  };
  std::vector<Case> cases = {
      {"a folder", FilePath("folder"), "is not a regular file", false},
      {"100,000 levels", FilePath("deep.json"), "nests arrays and objects deeper than 64 levels; zirori sim reset", true},
      {"over the size limit", FilePath("large.json"), "is larger than 4194304 bytes", true},
  };
  fs::create_directory(FilePath("folder"));
  WriteText(FilePath("deep.json"), Nested(100000));
  WriteText(FilePath("large.json"), "");
  fs::resize_file(FilePath("large.json"), 5u << 20);
#ifndef _WIN32
  cases[0].reason = "is a folder, not a regular file: it is not read";
  ASSERT_EQ(mkfifo(FilePath("fifo").c_str(), 0644), 0);
  cases.push_back({"a FIFO", FilePath("fifo"), "is a FIFO, not a regular file: it is not read", false});
  // Never reset: a fault there would replace /dev/zero.
  cases.push_back({"/dev/zero", "/dev/zero", "is a character device, not a regular file", false});
#endif
#ifndef _WIN32
  // A reader that waits on the FIFO is set free after a while, so that the
  // fault shows as a failure and not as a test that never ends.
  std::atomic<bool> done{false};
  std::thread release([&done, fifo = FilePath("fifo")] {
    for (int tick = 0; tick < 100 && !done; ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const int fd = tick >= 30 ? open(fifo.c_str(), O_WRONLY | O_NONBLOCK) : -1;
      if (fd >= 0) close(fd);
    }
  });
#endif
  for (const Case& c : cases) {
    const bool regular = fs::is_regular_file(c.path);
    const std::string before = regular ? ReadText(c.path) : "";
    platform::SetEnvironmentValue(ZIRORI_SIM_STATE_VARIABLE, c.path);
    const auto start = Clock::now();
    EXPECT_EQ(api().GetStatus(port_), StatusInvalid) << c.what;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << c.what;
    EXPECT_NE(LastError().find("the state file " + c.path + " "), std::string::npos) << c.what << ": " << LastError();
    EXPECT_NE(LastError().find(c.reason), std::string::npos) << c.what << ": " << LastError();
    EXPECT_TRUE(OneLine(LastError())) << LastError();
    EXPECT_EQ(api().SetClearCounterA(port_), 0) << c.what;
    std::string text;
    EXPECT_FALSE(Control("show", nullptr, &text)) << c.what;
    EXPECT_NE(text.find(c.reason), std::string::npos) << c.what << ": " << text;
    if (regular) {
      EXPECT_EQ(ReadText(c.path), before) << c.what;
    }
    if (c.reset_mends) {
      EXPECT_TRUE(Control("reset", nullptr, &text)) << c.what << ": " << text;
      EXPECT_EQ(api().GetCounterA(port_), 312) << c.what << ": " << LastError();
    } else if (c.path != "/dev/zero") {
      EXPECT_FALSE(Control("reset", nullptr, &text)) << c.what;
      EXPECT_NE(text.find(c.reason), std::string::npos) << c.what << ": " << text;
    }
  }
#ifndef _WIN32
  done = true;
  release.join();
  EXPECT_EQ(fs::status(FilePath("fifo")).type(), fs::file_type::fifo);
#endif
  platform::SetEnvironmentValue(ZIRORI_SIM_STATE_VARIABLE, state_);
}

// Written back with its indentation, a state within the limit can grow
// beyond it: it is then not written, so that it can still be read.
TEST_F(SimStateFileTest, AStateThatWouldGrowBeyondTheLimitIsNotWritten) {
  std::string zeros;
  for (std::size_t i = 0; i < 700000; ++i) zeros += "0,";
  const std::string compact = "{\"ports\": {}, \"kept\": [" + zeros + "0]}";
  ASSERT_LT(compact.size(), sim::kMaxStateBytes);
  WriteText(state_, compact);
  EXPECT_EQ(api().GetCounterA(port_), 312) << LastError();
  const std::string notice = LastNotice();
  EXPECT_NE(notice.find("cannot write the state file " + state_ + ": the new state would be "), std::string::npos)
      << notice;
  EXPECT_NE(notice.find(" bytes, more than the 4194304 a state file may hold"), std::string::npos) << notice;
  EXPECT_EQ(api().SetClearCounterA(port_), 0);
  EXPECT_NE(LastError().find("a state file may hold; the command is not carried out"), std::string::npos) << LastError();
  EXPECT_EQ(ReadText(state_), compact);
}

TEST_F(SimStateFileTest, AnEmptyStateFileIsTheDefaultPrinter) {
  WriteText(state_, "");
  EXPECT_EQ(api().GetCounterA(port_), 312) << LastError();
  EXPECT_EQ(PortValue(kPort, "/exchanges"), 1);
}

// Replacing one name of a hard-linked file would leave the others with the
// old state: such a file is not written, and says why.
TEST_F(SimStateFileTest, AStateFileOfSeveralNamesIsNeverParted) {
  ASSERT_EQ(api().GetStatus(port_), 0x00010001);
  const std::string other = FilePath("other-name");
  fs::create_hard_link(state_, other);
  const std::string reason = "it has 2 names (hard links), which replacing it would part: give it one name";
  EXPECT_EQ(api().GetCounterA(port_), 312);
  EXPECT_NE(LastNotice().find("cannot write the state file " + state_ + ": " + reason), std::string::npos)
      << LastNotice();
  EXPECT_EQ(api().SetClearCounterA(port_), 0);
  EXPECT_NE(LastError().find(reason + "; the command is not carried out"), std::string::npos) << LastError();
  EXPECT_EQ(Temporaries(folder_), "");
  EXPECT_EQ(PortValue(kPort, "/numbers/CA"), 312);
  EXPECT_EQ(PortValue(kPort, "/exchanges"), 1);
  // Still one file: what is written through one name reads through the other.
  WriteText(other, "{\"ports\": {}}");
  EXPECT_EQ(ReadText(state_), "{\"ports\": {}}");
}

TEST_F(SimStateFileTest, TheExchangeCountStopsAtItsLargestValue) {
  std::string text;
  ASSERT_TRUE(Control("set", "exchanges=9223372036854775807", &text)) << text;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(api().GetCounterA(port_), 312) << i << ": " << LastError();
  EXPECT_EQ(PortValue(kPort, "/exchanges"), INT64_MAX);
  EXPECT_EQ(api().SetClearCounterA(port_), 1) << LastError();
}

TEST_F(SimStateFileTest, AReadOnlyStateFileAnswersQueriesAndRefusesWrites) {
  ASSERT_EQ(api().GetStatus(port_), 0x00010001);
  MakeReadOnly(state_);
  const std::string before = ReadText(state_);

  // Queries: answered; the first says once that the count is not kept, and
  // the notice waits to be read through later exchanges.
  EXPECT_EQ(api().GetCounterA(port_), 312) << LastError();
  EXPECT_EQ(api().GetCounterB(port_), 97);
  const std::string notice = LastNotice();
  EXPECT_NE(notice.find("exchange count of port USB001 is not kept"), std::string::npos) << notice;
  EXPECT_NE(notice.find(state_), std::string::npos) << notice;
  EXPECT_NE(notice.find("read-only"), std::string::npos) << notice;
  EXPECT_TRUE(OneLine(notice)) << notice;
  EXPECT_EQ(api().GetCounterB(port_), 97);
  EXPECT_EQ(LastNotice(), "");
  char buffer[4096] = {};
  EXPECT_EQ(api().GetFirmwVersion(port_, buffer), 8);

  // Writes: refused with the reason, nothing changed.
  struct Case {
    const char* what;
    std::function<bool()> fails;
  };
  const Case writes[] = {
      {"a counter clear", [&] { return api().SetClearCounterA(port_) == 0; }},
      {"a value sent in pieces", [&] { return api().SetCounterP(port_, 7) != 1; }},
      {"firmware-update mode", [&] { return api().SetFirmwUpdateMode(port_) == 0; }},
  };
  for (const Case& c : writes) {
    EXPECT_TRUE(c.fails()) << c.what;
    const std::string error = LastError();
    EXPECT_NE(error.find("cannot write the state file " + state_), std::string::npos) << c.what << ": " << error;
    EXPECT_NE(error.find("not carried out"), std::string::npos) << c.what << ": " << error;
    EXPECT_TRUE(OneLine(error)) << error;
  }
  std::string text;
  EXPECT_FALSE(Control("set", "numbers.CA=1", &text));
  EXPECT_NE(text.find("read-only"), std::string::npos) << text;
  EXPECT_FALSE(Control("reset", nullptr, &text));
  EXPECT_TRUE(Control("show", nullptr, &text)) << text;
  EXPECT_EQ(ReadText(state_), before);

  // Writable again: counted again; read-only once more, the notice comes again.
  fs::permissions(state_, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(api().GetCounterA(port_), 312);
  EXPECT_EQ(LastNotice(), "");
  EXPECT_EQ(PortValue(kPort, "/exchanges"), 2);
  MakeReadOnly(state_);
  EXPECT_EQ(api().GetCounterA(port_), 312);
  EXPECT_NE(LastNotice().find("not kept"), std::string::npos);
}

TEST_F(SimStateFileTest, TheLockWaitIsBoundedAndSettable) {
  ASSERT_EQ(api().GetStatus(port_), 0x00010001);
  std::optional<platform::FileLock> held(std::in_place);
  std::string error;
  ASSERT_TRUE(held->Open(state_ + ".lock", &error)) << error;
  ASSERT_EQ(held->TryLock(&error), platform::LockAttempt::kHeld) << error;

  struct Case {
    const char* value;
    int minimum_ms;
    const char* reason;
  };
  const Case cases[] = {
      {"0", 0, "gave up waiting for the lock on"},
      {"300", 300, "after 300 ms: another process holds it"},
      {"abc", 0, "ZIRORI_SIM_LOCK_TIMEOUT_MS=abc is refused: a whole number of milliseconds from 0 to 3600000 is needed"},
      {"-5", 0, "ZIRORI_SIM_LOCK_TIMEOUT_MS=-5 is refused"},
      {"3600001", 0, "ZIRORI_SIM_LOCK_TIMEOUT_MS=3600001 is refused"},
  };
  for (const Case& c : cases) {
    platform::SetEnvironmentValue(ZIRORI_SIM_LOCK_TIMEOUT_VARIABLE, c.value);
    const auto start = Clock::now();
    EXPECT_EQ(api().GetStatus(port_), StatusInvalid) << c.value;
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(c.minimum_ms)) << c.value;
    EXPECT_LT(waited, std::chrono::milliseconds(c.minimum_ms + 5000)) << c.value;
    EXPECT_NE(LastError().find(c.reason), std::string::npos) << c.value << ": " << LastError();
    EXPECT_TRUE(OneLine(LastError())) << LastError();
  }

  // Another process: after a second it says on stderr what it waits for,
  // then gives up; once the lock is free it goes on.
  platform::SetEnvironmentValue(ZIRORI_SIM_LOCK_TIMEOUT_VARIABLE, "1500");
  platform::ChildProcess worker;
  const auto start = Clock::now();
  ASSERT_TRUE(worker.Start(host::TreePath(std::string("tests/helpers/sim_worker") + platform::kExecutableSuffix),
                           {host::TransportPath("sim"), host::LibraryPath(), "W", "SHARED", "1"}, FilePath("out"),
                           FilePath("err")));
  EXPECT_EQ(worker.Wait(), 1);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1500));
  const std::string said = ReadText(FilePath("err"));
  EXPECT_NE(said.find("zirori sim: waiting for the lock on " + state_ + ".lock, which another process holds"),
            std::string::npos)
      << said;
  held.reset();
  EXPECT_EQ(api().GetStatus(port_), 0x00010001) << LastError();
}

TEST_F(SimStateFileTest, AFirmwareImageEndsFirmwareUpdateMode) {
  ASSERT_EQ(api().SetFirmwUpdateMode(port_), 1);
  EXPECT_EQ(api().GetStatus(port_), 0x00100001);
  // An empty image is no image: the printer stays in the mode.
  ASSERT_EQ(api().SetFirmwDataWrite(port_, "", 0), 1);
  EXPECT_EQ(api().GetStatus(port_), 0x00100001);
  const std::string image = "new firmware";
  ASSERT_EQ(api().SetFirmwDataWrite(port_, image.data(), static_cast<int32_t>(image.size())), 1);
  EXPECT_EQ(api().GetStatus(port_), 0x00010001);
  EXPECT_EQ(PortValue(kPort, "/firmware_image/checksum"), Crc32Text(image));
  // A reset is the other way out.
  ASSERT_EQ(api().SetFirmwUpdateMode(port_), 1);
  std::string text;
  ASSERT_TRUE(Control("reset", nullptr, &text)) << text;
  EXPECT_EQ(api().GetStatus(port_), 0x00010001);
}

TEST_F(SimStateFileTest, ControlShowsResetsAndSetsByTheFilesRules) {
  // Show reads and writes nothing: a missing file stays missing.
  std::string text;
  ASSERT_TRUE(Control("show", nullptr, &text)) << text;
  Json shown = Json::parse(text, nullptr, false);
  ASSERT_TRUE(shown.is_object()) << text;
  EXPECT_EQ(shown["numbers"]["CA"], 312);
  EXPECT_EQ(shown["faults"]["timeout_ms"], 5000);
  EXPECT_FALSE(Exists(state_));

  struct Set {
    const char* assignment;
    const char* pointer;
    Json stored;
  };
  const Set sets[] = {
      {"numbers.CA=5", "/numbers/CA", 5},
      {"numbers.CB=-7", "/numbers/CB", -7},
      {"faults.fail_after=3", "/faults/fail_after", 3},
      {"faults.fail_after=null", "/faults/fail_after", nullptr},
      {"faults.timeout_ms=600000", "/faults/timeout_ms", 600000},
      {"color_offset=[0,0,1,255]", "/color_offset", {0, 0, 1, 255}},
      {"texts.FVER=ZR-2.0 beta", "/texts/FVER", "ZR-2.0 beta"},
      {"texts.FVER=", "/texts/FVER", ""},
      {"texts.MEDIA=\"quoted\"", "/texts/MEDIA", "quoted"},
      {"texts.MLOT={\"hex\":\"e9ff\"}", "/texts/MLOT", {{"hex", "e9ff"}}},
      {"rfid_reserve_data=[\"a\",\"b\",\"c\"]", "/rfid_reserve_data", {"a", "b", "c"}},
      {"firmware_mode=true", "/firmware_mode", true},
      {"status=2610", "/status", 2610},
  };
  for (const Set& c : sets) {
    ASSERT_TRUE(Control("set", c.assignment, &text)) << c.assignment << ": " << text;
    shown = Json::parse(text, nullptr, false);
    EXPECT_EQ(shown[Json::json_pointer(c.pointer)], c.stored) << c.assignment;
    EXPECT_EQ(PortValue(kPort, c.pointer), c.stored) << c.assignment;
  }
  EXPECT_EQ(api().GetStatus(port_), 0x00100001);  // firmware_mode=true above
  EXPECT_EQ(PortValue(kPort, "/exchanges"), 1);   // sets count no exchange

  const std::string before = ReadText(state_);
  struct Bad {
    const char* assignment;
    const char* reason;
  };
  const Bad bad[] = {
      {"numbers.CA", "is not KEY=VALUE"},
      {"=5", "is not KEY=VALUE"},
      {"numbers.XY=5", "no field \"numbers.XY\""},
      {"numbers=5", "no field \"numbers\""},
      {"ports.USB001.status=1", "no field"},
      {"numbers.CA=many", "the value of numbers.CA is not an integer"},
      {"numbers.CA=1.5", "numbers.CA must be an integer"},
      {"numbers.CA=\"5\"", "numbers.CA must be an integer"},
      {"faults.delay_ms=600001", "faults.delay_ms must be an integer from 0 to 600000"},
      {"faults.fail_after=-1", "null or an integer of 0 or more"},
      {"faults.offline=yes", "the value of faults.offline is not true or false"},
      {"color_offset=[1,2,3]", "an array of four integers from 0 to 255"},
      {"texts.FVER={\"hex\":\"e\"}", "texts.FVER must be a string, or"},
      {"texts.FVER={\"text\":\"a\"}", "texts.FVER must be a string, or"},
      {"texts.FVER=\xe9", "texts.FVER must be UTF-8 text"},
      {"exchanges=-1", "an integer of 0 or more"},
  };
  for (const Bad& c : bad) {
    EXPECT_FALSE(Control("set", c.assignment, &text)) << c.assignment;
    EXPECT_NE(text.find(c.reason), std::string::npos) << c.assignment << ": " << text;
    EXPECT_TRUE(OneLine(text)) << text;
    EXPECT_EQ(text.find("json"), std::string::npos) << text;
  }
  EXPECT_FALSE(Control("set", nullptr, &text));
  EXPECT_FALSE(Control("restart", nullptr, &text));
  EXPECT_NE(text.find("unknown sim command \"restart\""), std::string::npos) << text;
  EXPECT_EQ(ReadText(state_), before);

  // Reset: the default printer, no exchange counted, other ports kept.
  EditPort("OTHER", {{"numbers", {{"CA", 1}}}});
  ASSERT_TRUE(Control("reset", nullptr, &text)) << text;
  EXPECT_EQ(Json::parse(text)["numbers"]["CA"], 312);
  EXPECT_EQ(PortValue(kPort, "/numbers/CA"), 312);
  EXPECT_EQ(PortValue(kPort, "/exchanges"), 0);
  EXPECT_EQ(PortValue(kPort, "/firmware_mode"), false);
  EXPECT_EQ(PortValue("OTHER", "/numbers/CA"), 1);

  // A broken file: show and set fail naming it and the way out, and it
  // stays as it was (the reset that mends it: sim_test.cpp).
  const std::string broken = "{\"ports\": {\"USB001\": {\"numbers\": {\"CA\": \"many\"}}}}";
  WriteText(state_, broken);
  for (const char* command : {"show", "set"}) {
    EXPECT_FALSE(Control(command, "numbers.CA=1", &text)) << command;
    EXPECT_NE(text.find(state_), std::string::npos) << text;
    EXPECT_NE(text.find("zirori sim reset"), std::string::npos) << text;
  }
  EXPECT_EQ(ReadText(state_), broken);
}

// Run by the next test as a child process: reports its folders and passes.
TEST_F(SimStateFileTest, DISABLED_ReportsItsFolders) {
  const std::string report = platform::EnvironmentValue("ZIRORI_E2E_FOLDER_REPORT");
  ASSERT_FALSE(report.empty());
  ASSERT_EQ(api().GetStatus(port_), 0x00010001);
  WriteText(report, folder_ + "\n" + RunFolder() + "\n");
}

TEST_F(SimStateFileTest, EveryRunHasFoldersOfItsOwnAndRemovesThemWhenItPasses) {
  EXPECT_EQ(fs::path(folder_).parent_path(), fs::path(RunFolder()));
  EXPECT_NE(fs::path(RunFolder()).filename().string(), "zirori-e2e");
  // Two more runs at once, beside this one.
  platform::ChildProcess runs[2];
  for (int i = 0; i < 2; ++i) {
    platform::SetEnvironmentValue("ZIRORI_E2E_FOLDER_REPORT", FilePath("report" + std::to_string(i)));
    ASSERT_TRUE(runs[i].Start(host::TreePath(std::string("tests/sim_test") + platform::kExecutableSuffix),
                              {"--gtest_also_run_disabled_tests", "--gtest_filter=*DISABLED_ReportsItsFolders"},
                              FilePath("out" + std::to_string(i)), FilePath("err" + std::to_string(i))));
  }
  platform::UnsetEnvironmentValue("ZIRORI_E2E_FOLDER_REPORT");
  std::vector<std::string> folders = {folder_};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(runs[i].Wait(), 0) << ReadText(FilePath("out" + std::to_string(i)));
    const std::string report = ReadText(FilePath("report" + std::to_string(i)));
    const std::size_t end = report.find('\n');
    ASSERT_NE(end, std::string::npos) << report;
    const std::string folder = report.substr(0, end);
    const std::string run = report.substr(end + 1, report.size() - end - 2);
    for (const std::string& other : folders) EXPECT_NE(folder, other);
    EXPECT_NE(run, RunFolder());
    // A passing run leaves nothing behind.
    EXPECT_FALSE(Exists(folder)) << folder;
    EXPECT_FALSE(Exists(run)) << run;
    folders.push_back(folder);
  }
  EXPECT_TRUE(Exists(folder_));
}

}  // namespace
}  // namespace zirori::e2e
