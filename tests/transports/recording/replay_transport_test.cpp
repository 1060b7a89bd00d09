// The library bound to the replay transport, answering from sessions that
// the record transport took of the simulated printer: a recorded report
// serves as a fixture of the library's queries, a recorded maintenance
// session replays in order or by command, and every way a replay cannot
// go on fails the exchange with its reason.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "ZiRoriTransport.h"
#include "e2e.h"
#include "module_loader.h"
#include "platform/environment.h"
#include "zirori_api.h"

namespace zirori {
namespace {

// Takes a bare file name and resolves it within the source tree, so the tests do not depend on the
// working directory.
std::string Fixture(const std::string& name) { return host::TreePath("tests/fixtures/recording/" + name); }

// Builds the 32-byte header of a command that has no length: the escape byte, the name padded to
// 23 characters and eight spaces. "PSTATUS" has 7 characters and so gets 16 spaces of padding. A
// name must not exceed 23 characters, since the unsigned subtraction would wrap.
std::string Block(const std::string& name) { return "\x1b" + name + std::string(23 - name.size(), ' ') + "        "; }

// The replay module is loaded first, so the library binds it.
class Replayed {
 public:
  // The modules are loaded on the first call and shared by the tests of this process, so what
  // differs from test to test comes through the environment variables and the recording they name.
  static Replayed& Get() {
    static Replayed replayed;
    return replayed;
  }
  host::Api api;
  ZiRoriMonitorText last_error = nullptr;
  ZiRoriMonitorIoControl entry = nullptr;  // the module's own, called as the library calls it

 private:
  // A constructor cannot use the ASSERT macros, so a failed load is only recorded here; SetUp
  // stops a test when last_error is null.
  Replayed() {
    host::ModuleHandle transport = host::LoadModule(host::TransportPath("replay"));
    EXPECT_NE(transport, nullptr) << host::LastLoadError();
    last_error = reinterpret_cast<ZiRoriMonitorText>(host::FindSymbol(transport, ZIRORI_MONITOR_LAST_ERROR));
    entry = reinterpret_cast<ZiRoriMonitorIoControl>(host::FindSymbol(transport, "MonitorIoControl"));
    host::ModuleHandle library = host::LoadModule(host::LibraryPath());
    EXPECT_NE(library, nullptr) << host::LastLoadError();
    std::string missing;
    EXPECT_TRUE(host::ResolveApi(library, &api, &missing)) << missing;
  }
};

class ReplayTest : public ::testing::Test {
 protected:
  // Each test works in a folder named after itself. It is emptied first because TearDown leaves
  // the folder of a failed test in place.
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = (std::filesystem::temp_directory_path() / "zirori-replay" / test->name()).string();
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    ASSERT_NE(Replayed::Get().last_error, nullptr);
    const std::u16string name = u"USB001";
    const std::vector<ZiRoriPortChar> port(name.begin(), name.end() + 1);
    port_ = api().PortInitialize(port.data());
    ASSERT_GT(port_, 0);
  }
  // The environment belongs to the whole process, so both variables are cleared lest the next test
  // inherit them. The folder is kept after a failure so that its recordings can be read, and the
  // error_code overload keeps a failed removal from throwing.
  void TearDown() override {
    platform::UnsetEnvironmentValue("ZIRORI_REPLAY_FILE");
    platform::UnsetEnvironmentValue("ZIRORI_REPLAY_MODE");
    std::error_code ignored;
    if (!HasFailure()) std::filesystem::remove_all(folder_, ignored);
  }
  const host::Api& api() const { return Replayed::Get().api; }
  std::string LastError() const { return Replayed::Get().last_error(); }
  // Replays a copy of `content` of its own: the module starts a recording
  // afresh when the file named changes.
  void Replay(const std::string& content, const std::string& mode = "") {
    // Static, so that the number grows with each call and a second Replay within one test names a
    // new file, even for equal content.
    static int copies = 0;
    const std::string path = (std::filesystem::path(folder_) / ("recording-" + std::to_string(++copies) + ".jsonl")).string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the environment names it. Binary mode keeps the recording's line ends unchanged.
    std::ofstream(path, std::ios::binary) << content;
    platform::SetEnvironmentValue("ZIRORI_REPLAY_FILE", path);
    if (mode.empty()) platform::UnsetEnvironmentValue("ZIRORI_REPLAY_MODE");
    else platform::SetEnvironmentValue("ZIRORI_REPLAY_MODE", mode);
    // Kept because the module's messages quote the full path, which the tests compare.
    replaying_ = path;
  }
  // Runs one of the library's text queries on this test's port. A negative result becomes
  // "(failed)", which differs from the expected texts, so a failure shows up in the comparison.
  std::string Text(int32_t (ZIRORI_CALL* query)(PortHandle, char*)) const {
    char buffer[4096] = {};
    return query(port_, buffer) >= 0 ? buffer : "(failed)";
  }

  std::string folder_;
  std::string replaying_;
  PortHandle port_ = 0;
};

TEST_F(ReplayTest, ARecordedReportAnswersTheLibrarysQueries) {
  Replay(e2e::ReadText(Fixture("sim-report.jsonl")), "by-command");
  const host::Api& zr = api();
  // What the simulated printer answered when the report was recorded; asked
  // here in another order than the report's, and some twice.
  const struct {
    const char* what;
    // The queries are stored, not run, while the table is built; the loop below calls them one by
    // one, so LastError in a failure message belongs to the query just made.
    std::function<int32_t()> query;
    int32_t value;
  } numbers[] = {
      {"status", [&] { return zr.GetStatus(port_); }, 0x00010001},
      {"counter A", [&] { return zr.GetCounterA(port_); }, 312},
      {"print quantity", [&] { return zr.GetPQTY(port_); }, 1520},
      {"life", [&] { return zr.GetCounterL(port_); }, 48210},
      {"counter B", [&] { return zr.GetCounterB(port_); }, 97},
      {"matte", [&] { return zr.GetCounterMatte(port_); }, 40},
      {"counter M", [&] { return zr.GetCounterM(port_); }, 12},
      {"counter P", [&] { return zr.GetCounterP(port_); }, 0},
      {"resolution H", [&] { return zr.GetResolutionH(port_); }, 300},
      {"free buffer", [&] { return zr.GetFreeBuffer(port_); }, 4194304},
      {"media counter", [&] { return zr.GetMediaCounter(port_); }, 380},
      {"media counter R", [&] { return zr.GetMediaCounter_R(port_); }, 330},
      {"media ID set", [&] { return zr.GetMediaIdSetInfo(port_); }, 3},
      {"initial media count", [&] { return zr.GetInitialMediaCount(port_); }, 400},
      {"colour offset", [&] { return zr.GetMediaColorOffset(port_); }, 300},
      {"status again", [&] { return zr.GetStatus(port_); }, 0x00010001},
  };
  for (const auto& number : numbers) EXPECT_EQ(number.query(), number.value) << number.what << ": " << LastError();
  EXPECT_EQ(Text(zr.GetFirmwVersion), "ZR-1.20.3");
  EXPECT_EQ(Text(zr.GetSerialNo), "ZR0000123");
  EXPECT_EQ(Text(zr.GetMediaLotNo), "LOT2024-1107-A");
  EXPECT_EQ(Text(zr.GetColorDataVersion), "CT-2.10");
  EXPECT_EQ(Text(zr.GetColorDataChecksum), "5A3C91E0");
  EXPECT_EQ(Text(zr.GetRfidMediaClass), "CLASS-A");
  // A command the report never sent has no answer.
  EXPECT_EQ(zr.SetClearCounterA(port_), 0);
  // The message shows the escape byte as the four characters \x1B, hence the doubled backslash
  // here.
  EXPECT_NE(LastError().find("no recorded call on the port \"USB001\" with the code 0x00220038 sends \"\\x1BPMNT_WTCOUNTER_CLEAR"),
            std::string::npos)
      << LastError();
}

TEST_F(ReplayTest, ARecordedSessionReplaysInOrder) {
  // counters, clear-counter A, counters, upload-color-table of "T1", then a
  // status while the port was offline.
  Replay(e2e::ReadText(Fixture("sim-maintenance.jsonl")));
  const host::Api& zr = api();
  // The order matters, as this replay goes call by call. A braced list evaluates its elements from
  // left to right, whereas the arguments of an ordinary function call have no fixed order and
  // could ask out of turn.
  auto counters = [&] {
    return std::vector<int32_t>{zr.GetPQTY(port_),         zr.GetCounterL(port_), zr.GetCounterA(port_),
                                zr.GetCounterB(port_),     zr.GetCounterMatte(port_), zr.GetCounterM(port_),
                                zr.GetCounterP(port_)};
  };
  EXPECT_EQ(counters(), (std::vector<int32_t>{1520, 48210, 312, 97, 40, 12, 0})) << LastError();
  EXPECT_EQ(zr.SetClearCounterA(port_), 1) << LastError();
  // The third value, counter A, went from 312 to 0 because the second set of replies was recorded
  // after the clear; the replay just hands out the next recorded reply.
  EXPECT_EQ(counters(), (std::vector<int32_t>{1520, 48210, 0, 97, 40, 12, 0})) << LastError();
  EXPECT_EQ(zr.SetColorDataWrite(port_, "T1", 2), 1) << LastError();
  // A recorded failure is replayed as one, with the text it was recorded with, and uses up its
  // place: the same query again finds the recording at its end.
  EXPECT_EQ(zr.GetStatus(port_), StatusInvalid);
  EXPECT_EQ(LastError(), "the port USB001 is offline (faults.offline)");
  EXPECT_EQ(zr.GetStatus(port_), StatusInvalid);
  // A search with rfind from position 0 can match only at the start, so this checks how the
  // message begins and leaves the rest open.
  EXPECT_EQ(LastError().rfind("the recording " + replaying_ + " has no call left: all 19 were replayed; this one sends "
                              "\"\\x1BPSTATUS",
                              0),
            0u)
      << LastError();
}

TEST_F(ReplayTest, ByCommandTheLastRecordedReplyAnswers) {
  Replay(e2e::ReadText(Fixture("sim-maintenance.jsonl")), "by-command");
  EXPECT_EQ(api().GetCounterA(port_), 0);  // recorded 312, then 0 after the clear
  // By command, an answer is not used up: asking again gives the same reply.
  EXPECT_EQ(api().GetCounterA(port_), 0);
  EXPECT_EQ(api().SetColorDataWrite(port_, "T1", 2), 1);
  // Bytes are counted from 0: "T1" and "T2" share byte 0, and byte 1 is 0x31 in the recording but
  // 0x32 here.
  EXPECT_EQ(api().SetColorDataWrite(port_, "T2", 2), 0);  // its last piece differs
  EXPECT_NE(LastError().find("the closest (line 18 of " + replaying_ + ", a write piece): the first difference is at byte 1: "
                             "expected 0x31, sent 0x32"),
            std::string::npos)
      << LastError();
}

TEST_F(ReplayTest, ADivergingCallNamesTheFirstDifferingByte) {
  Replay(e2e::ReadText(Fixture("sim-report.jsonl")));
  // The recording begins with PSTATUS, but this query sends PINFO. Byte 0 is the escape and byte 1
  // is "P" in both, so they part at byte 2, "S" (0x53) against "I" (0x49).
  EXPECT_EQ(api().GetPQTY(port_), -1);
  EXPECT_EQ(LastError(), "call 1 differs from the recording (line 1 of " + replaying_ +
                             ", PSTATUS): the first difference is at byte 2: expected 0x53, sent 0x49 (expected 32 bytes, "
                             "sent 32); expected \"\\x1BPSTATUS                  ...\", sent \"\\x1BPINFO  PQTY              ...\"");
  // The failed call used up nothing: the recorded first call still answers.
  const std::string status = Block("PSTATUS");
  char reply[4097] = {};
  uint32_t count = 0;
  // A reply that does not fit is refused rather than cut, and the call stays unused, so the same
  // command succeeds below with a larger capacity.
  EXPECT_EQ(api().KtGetCommand(port_, status.data(), 32, reply, 4, &count), 0);  // too small for the reply
  EXPECT_EQ(LastError(), "the recorded reply (line 1 of " + replaying_ + ") of 9 bytes does not fit the capacity of 4");
  EXPECT_EQ(api().KtGetCommand(port_, status.data(), 32, reply, 4096, &count), 1) << LastError();
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(std::string(reply, count), "000000010");
  // A successful exchange clears the error left by the one before.
  EXPECT_EQ(LastError(), "");
  EXPECT_GE(api().GetFirmwVersion(port_, reply), 0) << LastError();  // the next recorded call
  EXPECT_STREQ(reply, "ZR-1.20.3");
  // The wrong port, then the wrong code.
  const std::u16string other = u"USB002";
  const std::vector<ZiRoriPortChar> port(other.begin(), other.end() + 1);
  const PortHandle second = api().PortInitialize(port.data());
  // The serial number is what the third recorded call asks for, so only the port is wrong. Both
  // ports draw on the one sequence of calls, and this failure leaves it at call 3.
  EXPECT_EQ(api().GetSerialNo(second, reply), -1);
  EXPECT_NE(LastError().find("call 3 differs from the recording (line 3 of " + replaying_ +
                             ", PINFO  SERIAL_NUMBER): expected the port \"USB001\", got \"USB002\""),
            std::string::npos)
      << LastError();
  const std::string serial = Block("PINFO  SERIAL_NUMBER");
  // Now the port and the 32 bytes match call 3, but SetCommand sends them with the write code,
  // 0x00220038, where the recording has the query's 0x0022003C.
  EXPECT_EQ(api().SetCommand(port_, serial.data(), 32), 0);
  EXPECT_NE(LastError().find("expected the code 0x0022003C, got 0x00220038"), std::string::npos) << LastError();
}

// A call recorded without a count (null) leaves the host's count as it was;
// a recorded count replaces it.
TEST_F(ReplayTest, ANullCountLeavesTheHostsCountAsItWas) {
  // The two recorded lines share this head and differ only in their count. The sent field is in
  // hexadecimal: 77 is the letter "w" that the loop sends.
  const std::string head = "{\"time\":\"2026-12-24T07:10:00.123Z\",\"port\":\"USB001\",\"code\":\"0x00220038\","
                           "\"sent\":\"77\",\"capacity\":0,\"reply\":\"\",\"count\":";
  Replay(head + "null,\"result\":1}\n" + head + "6,\"result\":1}\n");
  ASSERT_NE(Replayed::Get().entry, nullptr);
  const std::u16string name = u"USB001";
  const std::vector<ZiRoriPortChar> port(name.begin(), name.end() + 1);
  // In order, the first pass meets the null count and keeps 1234; the second meets 6. The count is
  // set to 1234 anew in each pass, so a 6 can only come from the recording.
  for (const uint32_t expected : {1234u, 6u}) {
    uint32_t count = 1234;
    EXPECT_EQ(Replayed::Get().entry(port.data(), ZIRORI_WRITE_CONTROL_CODE, "w", 1, nullptr, 0, &count), 1) << LastError();
    EXPECT_EQ(count, expected);
  }
}

TEST_F(ReplayTest, AnUnusableRecordingFailsEveryExchangeWithItsReason) {
  const std::string good = e2e::ReadText(Fixture("sim-report.jsonl"));
  const std::string two_lines = good.substr(0, good.find('\n', good.find('\n') + 1) + 1);
  const struct {
    std::string content;
    std::string mode;
    std::string reason;
  } cases[] = {
      {two_lines + good.substr(two_lines.size(), 40), "", "is not well formed: line 3: the line is cut"},
      {two_lines + "{\"time\":\"x\"}\n", "by-command", "is not well formed: line 3: the field \"port\" is missing"},
      {good, "shuffled", "ZIRORI_REPLAY_MODE must be in-order or by-command, not \"shuffled\""},
  };
  for (const auto& c : cases) {
    Replay(c.content, c.mode);
    // The second attempt shows that the reason persists and is not reported just once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(api().GetStatus(port_), StatusInvalid);
      EXPECT_NE(LastError().find(c.reason), std::string::npos) << LastError();
    }
  }
  // The last case left the mode at "shuffled", which would otherwise still be in force while the
  // missing file is tested.
  platform::UnsetEnvironmentValue("ZIRORI_REPLAY_MODE");
  platform::SetEnvironmentValue("ZIRORI_REPLAY_FILE", folder_ + "/missing.jsonl");
  EXPECT_EQ(api().GetStatus(port_), StatusInvalid);
  EXPECT_EQ(LastError().rfind("cannot read the recording: cannot open " + folder_ + "/missing.jsonl", 0), 0u) << LastError();
  // With no file named, the exchange fails even though earlier recordings were named in this
  // process.
  platform::UnsetEnvironmentValue("ZIRORI_REPLAY_FILE");
  EXPECT_EQ(api().GetStatus(port_), StatusInvalid);
  EXPECT_EQ(LastError(), "ZIRORI_REPLAY_FILE is not set: the replay module needs a recording");
}

}  // namespace
}  // namespace zirori
