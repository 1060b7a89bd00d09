// A host that links the library, as a third-party application does, run
// from a folder that holds the library with the record module beside it
// under the transport's own name, the real transport (the simulated
// printer) elsewhere: the host works as before and its exchanges are
// recorded. Then the replay module in the same place answers the host from
// that recording.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e.h"
#include "module_loader.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "recording.h"

namespace zirori::e2e {
namespace {

namespace fs = std::filesystem;

class RecordHostTest : public StateTest {
 protected:
  // A folder with the host, the library, and `transport` as the transport module.
  std::string HostFolder(const std::string& name, const std::string& transport) {
    const fs::path folder = fs::path(folder_) / name;
    fs::create_directories(folder);
    const std::string host = std::string("print_status") + platform::kExecutableSuffix;
    fs::copy_file(host::TreePath("bin/" + host), folder / host);
    fs::copy_file(host::LibraryPath(), folder / host::kLibraryFileName);
    fs::copy_file(host::TransportPath(transport), folder / host::kTransportFileName);
    return folder.string();
  }
  // Runs the host from `folder`; Linux finds the library and the module there
  // through the loader's path, Windows beside the program.
  int RunHost(const std::string& folder, std::string* out) {
    const std::string before = platform::EnvironmentValue("LD_LIBRARY_PATH");
    platform::SetEnvironmentValue("LD_LIBRARY_PATH", folder);
    platform::ChildProcess child;
    const std::string out_file = FilePath("host-out.txt");
    const std::string host = (fs::path(folder) / (std::string("print_status") + platform::kExecutableSuffix)).string();
    const bool started = child.Start(host, {"USB001"}, out_file, FilePath("host-err.txt"));
    platform::SetEnvironmentValue("LD_LIBRARY_PATH", before);
    if (!started) return -1;
    const int status = child.Wait();
    *out = ReadText(out_file);
    return status;
  }
  void TearDown() override {
    for (const char* name : {"ZIRORI_RECORD_TRANSPORT", "ZIRORI_RECORD_FILE", "ZIRORI_REPLAY_FILE"}) {
      platform::UnsetEnvironmentValue(name);
    }
    StateTest::TearDown();
  }
};

TEST_F(RecordHostTest, AHostRecordsThroughTheModuleBesideTheLibraryAndReplaysFromIt) {
  const std::string recording = FilePath("host.jsonl");
  platform::SetEnvironmentValue("ZIRORI_RECORD_TRANSPORT", host::TransportPath("sim"));
  platform::SetEnvironmentValue("ZIRORI_RECORD_FILE", recording);
  std::string recorded;
  ASSERT_EQ(RunHost(HostFolder("record", "record"), &recorded), 0) << recorded << ReadText(FilePath("host-err.txt"));
  EXPECT_EQ(recorded.substr(0, recorded.find_last_not_of("\r\n") + 1), "USB001: status 0x00010001 (class 0x010000, detail 0x001)");
  std::vector<recording::Call> calls;
  std::string error;
  ASSERT_TRUE(recording::ParseRecording(ReadText(recording), &calls, &error)) << error;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(recording::CommandName(calls[0].sent), "PSTATUS");
  EXPECT_EQ(calls[0].port, "USB001");
  EXPECT_EQ(calls[0].reply, "000000010");
  EXPECT_EQ(PortValue("USB001", "/exchanges"), 1) << "the simulated printer answered the host";

  // A status that the printer would now give otherwise: the replay gives the recorded one.
  EditPort("USB001", {{"status", 2610}});
  platform::SetEnvironmentValue("ZIRORI_REPLAY_FILE", recording);
  std::string replayed;
  ASSERT_EQ(RunHost(HostFolder("replay", "replay"), &replayed), 0) << replayed << ReadText(FilePath("host-err.txt"));
  EXPECT_EQ(replayed, recorded);
  EXPECT_EQ(PortValue("USB001", "/exchanges"), 1) << "the replay reached the simulated printer";
}

}  // namespace
}  // namespace zirori::e2e
