// The record transport in front of the `script` transport, in one process
// with the library: every call reaches the real transport with the caller's
// own arguments and comes back with the real transport's result, reply and
// count, whatever happens to the recording; each call is one line that reads
// back as what passed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "ZiRoriTransport.h"
#include "e2e.h"
#include "module_loader.h"
#include "platform/environment.h"
#include "recording.h"
#include "script_transport.h"
#include "zirori_api.h"

namespace zirori {
namespace {

// Above the size from which pieces are recorded by their summary.
constexpr std::size_t kImageSize = 70000;

// The record module first, so that the library binds it; the script module,
// by its full path, is the real transport (loaded by the record module at
// its first call, and here to reach its control entries).
class Recorded {
 public:
  static Recorded& Get() {
    static Recorded recorded;
    return recorded;
  }
  host::Api api;
  ZiRoriMonitorIoControl entry = nullptr;
  ZiRoriMonitorText notice = nullptr;
  ScriptResetFn reset = nullptr;
  ScriptSetStrictFn set_strict = nullptr;
  ScriptQueueFn queue = nullptr;
  ScriptCallCountFn call_count = nullptr;
  ScriptGetCallFn get_call = nullptr;

 private:
  Recorded() {
    platform::SetEnvironmentValue("ZIRORI_RECORD_TRANSPORT", host::TransportPath("script"));
    host::ModuleHandle record = host::LoadModule(host::TransportPath("record"));
    EXPECT_NE(record, nullptr) << host::LastLoadError();
    entry = reinterpret_cast<ZiRoriMonitorIoControl>(host::FindSymbol(record, "MonitorIoControl"));
    notice = reinterpret_cast<ZiRoriMonitorText>(host::FindSymbol(record, ZIRORI_MONITOR_LAST_NOTICE));
    host::ModuleHandle library = host::LoadModule(host::LibraryPath());
    EXPECT_NE(library, nullptr) << host::LastLoadError();
    std::string missing;
    EXPECT_TRUE(host::ResolveApi(library, &api, &missing)) << missing;
    // A second module of the same file name, loaded by its path beside the record module.
    host::ModuleHandle script = host::LoadModule(host::TransportPath("script"));
    EXPECT_NE(script, nullptr) << host::LastLoadError();
    EXPECT_NE(script, record);
    reset = reinterpret_cast<ScriptResetFn>(host::FindSymbol(script, "ScriptReset"));
    set_strict = reinterpret_cast<ScriptSetStrictFn>(host::FindSymbol(script, "ScriptSetStrict"));
    queue = reinterpret_cast<ScriptQueueFn>(host::FindSymbol(script, "ScriptQueue"));
    call_count = reinterpret_cast<ScriptCallCountFn>(host::FindSymbol(script, "ScriptCallCount"));
    get_call = reinterpret_cast<ScriptGetCallFn>(host::FindSymbol(script, "ScriptGetCall"));
  }
};

class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = (std::filesystem::temp_directory_path() / "zirori-record" / test->name()).string();
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    recording_ = (std::filesystem::path(folder_) / "recording.jsonl").string();
    platform::SetEnvironmentValue("ZIRORI_RECORD_FILE", recording_);
    ASSERT_NE(r().entry, nullptr);
    ASSERT_NE(r().reset, nullptr) << "the script module was not found beside the record module";
    r().reset();
    // The record module forwards calls unchecked: the far end answers each as queued.
    r().set_strict(0);
  }
  void TearDown() override {
    platform::UnsetEnvironmentValue("ZIRORI_RECORD_FILE");
    platform::UnsetEnvironmentValue("ZIRORI_RECORD_DATA");
    std::error_code ignored;
    if (!HasFailure()) std::filesystem::remove_all(folder_, ignored);
  }
  static Recorded& r() { return Recorded::Get(); }
  std::vector<recording::Call> Recording() const {
    std::vector<recording::Call> calls;
    std::string error;
    EXPECT_TRUE(recording::ParseRecording(e2e::ReadText(recording_), &calls, &error)) << error;
    return calls;
  }
  ScriptCall LastScriptCall() const {
    ScriptCall call{};
    EXPECT_NE(r().call_count(), 0u);
    EXPECT_NE(r().get_call(r().call_count() - 1, &call), 0);
    return call;
  }

  // One query through the record module, answered by the script module;
  // its result, or -1 when the host saw anything but the script's answer.
  int32_t Query() const {
    const std::u16string name = u"USB001";
    const std::vector<ZiRoriPortChar> port(name.begin(), name.end() + 1);
    r().queue(1, "00000002FU", 10, SCRIPT_REPORT_WRITTEN);
    char out[64] = {};
    uint32_t count = 0;
    const int32_t result = r().entry(port.data(), ZIRORI_QUERY_CONTROL_CODE, "\x1bPSTATUS", 8, out, sizeof out, &count);
    return count == 10 && std::string(out, count) == "00000002FU" ? result : -1;
  }

  std::string folder_;
  std::string recording_;
};

TEST_F(RecordTest, EveryCallIsForwardedUnchangedAndRecordedAsItPassed) {
  const std::u16string port_text = u"USB\u00e9 7";
  const std::vector<ZiRoriPortChar> port(port_text.begin(), port_text.end() + 1);
  const struct {
    const char* what;
    uint32_t code;
    std::string sent;
    uint32_t capacity;
    bool reply_buffer;
    bool count_pointer;
    uint32_t count_before;
    int32_t result;
    std::string reply;
    uint32_t reported;
  } cases[] = {
      {"a query", ZIRORI_QUERY_CONTROL_CODE, "\x1bPSTATUS", 4096, true, true, 0, 1, "00000002FU", SCRIPT_REPORT_WRITTEN},
      {"a result of 7", ZIRORI_QUERY_CONTROL_CODE, "q", 64, true, true, 0, 7, "00000000", SCRIPT_REPORT_WRITTEN},
      {"a failure with bytes", ZIRORI_QUERY_CONTROL_CODE, "q", 64, true, true, 0, 0, "junk", SCRIPT_REPORT_WRITTEN},
      {"a negative result", ZIRORI_QUERY_CONTROL_CODE, "q", 64, true, true, 0, -3, "", 0},
      {"a count above the capacity", ZIRORI_QUERY_CONTROL_CODE, "q", 6, true, true, 0, 1, "0000000412", 9000},
      {"a write", ZIRORI_WRITE_CONTROL_CODE, std::string("data\0\xff", 6), 0, false, true, 6, 1, "", 6},
      {"no count pointer", ZIRORI_WRITE_CONTROL_CODE, "w", 0, false, false, 0, 1, "", 0},
      {"nothing sent", ZIRORI_WRITE_CONTROL_CODE, "", 0, false, true, 0, 1, "", 0},
      {"an unknown code", 0x12345678u, "x", 16, true, true, 5, 1, "abc", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    r().queue(c.result, c.reply.data(), static_cast<uint32_t>(c.reply.size()), c.reported);
    char out[4096];
    std::memset(out, '#', sizeof out);
    uint32_t count = c.count_before;
    const uint32_t calls_before = r().call_count();
    const int32_t result = r().entry(port.data(), c.code, c.sent.data(), static_cast<uint32_t>(c.sent.size()),
                                     c.reply_buffer ? out : nullptr, c.capacity, c.count_pointer ? &count : nullptr);
    // What the host sees is what the real transport gave.
    EXPECT_EQ(result, c.result);
    const std::size_t stored = c.reply_buffer ? std::min<std::size_t>(c.reply.size(), c.capacity) : 0;
    EXPECT_EQ(std::string(out, stored), c.reply.substr(0, stored));
    EXPECT_EQ(out[stored], '#');
    const uint32_t reported = c.reported == SCRIPT_REPORT_WRITTEN ? static_cast<uint32_t>(stored) : c.reported;
    if (c.count_pointer) {
      EXPECT_EQ(count, reported);
    }
    EXPECT_STREQ(r().notice(), "");
    // The real transport got the caller's own pointers and values.
    ASSERT_EQ(r().call_count(), calls_before + 1);
    const ScriptCall passed = LastScriptCall();
    EXPECT_EQ(passed.port_address, port.data());
    EXPECT_EQ(passed.code, c.code);
    EXPECT_EQ(passed.sent_address, static_cast<const void*>(c.sent.data()));
    EXPECT_EQ(passed.sent_length, c.sent.size());
    EXPECT_EQ(passed.reply_buffer_given, c.reply_buffer ? 1 : 0);
    EXPECT_EQ(passed.capacity, c.capacity);
    EXPECT_EQ(passed.count_at_call, c.count_before);
    // The line says the same.
    const std::vector<recording::Call> lines = Recording();
    ASSERT_FALSE(lines.empty());
    const recording::Call& line = lines.back();
    EXPECT_EQ(line.port, "USB\xc3\xa9 7");
    EXPECT_EQ(line.code, c.code);
    EXPECT_EQ(line.sent.bytes, c.sent);
    EXPECT_EQ(line.capacity, c.capacity);
    EXPECT_EQ(line.reply, c.reply_buffer && c.count_pointer ? c.reply.substr(0, std::min<std::size_t>(stored, reported)) : "");
    EXPECT_EQ(line.has_count, c.count_pointer);
    if (c.count_pointer) {
      EXPECT_EQ(line.count, reported);
    }
    EXPECT_EQ(line.result, c.result);
  }
  EXPECT_EQ(Recording().size(), std::size(cases));
}

TEST_F(RecordTest, TheLibrarysUploadIsRecordedPieceByPiece) {
  const std::u16string name = u"USB001";
  const std::vector<ZiRoriPortChar> port_name(name.begin(), name.end() + 1);
  const PortHandle port = r().api.PortInitialize(port_name.data());
  ASSERT_GT(port, 0);
  std::string image(kImageSize, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i % 251);
  for (const bool every_byte : {false, true}) {
    SCOPED_TRACE(every_byte ? "every byte" : "summarised");
    std::filesystem::remove(recording_);
    r().reset();
    if (every_byte) platform::SetEnvironmentValue("ZIRORI_RECORD_DATA", "full");
    for (int piece = 0; piece < 3; ++piece) r().queue(1, nullptr, 0, 0);
    EXPECT_EQ(r().api.SetFirmwDataWrite(port, image.data(), static_cast<int32_t>(image.size())), 1);
    const std::vector<recording::Call> lines = Recording();
    ASSERT_FALSE(lines.empty());
    const recording::Call& data = lines.back();
    EXPECT_EQ(data.sent.full, every_byte);
    EXPECT_EQ(data.sent.size, image.size());
    EXPECT_EQ(data.sent.crc,
              wire::Crc32(0, reinterpret_cast<const unsigned char*>(image.data()), image.size()));
    EXPECT_EQ(data.sent.bytes, every_byte ? image : image.substr(0, recording::kHeadBytes));
    EXPECT_EQ(recording::CommandName(lines.front().sent), "PFW_UPDFLASH_PROGRAM");
  }
}

TEST_F(RecordTest, ARecordingThatCannotBeWrittenIsANoticeOnly) {
  const std::u16string name = u"USB001";
  const std::vector<ZiRoriPortChar> port(name.begin(), name.end() + 1);
  const std::string unreachable = (std::filesystem::path(folder_) / "missing" / "recording.jsonl").string();
  const struct {
    bool named;
    std::string file;
    std::string notice;
  } cases[] = {
      {true, unreachable, "the exchange was not recorded: cannot open " + unreachable},
      {false, "", "ZIRORI_RECORD_FILE is not set: the exchange was not recorded"},
  };
  for (const auto& c : cases) {
    if (c.named) platform::SetEnvironmentValue("ZIRORI_RECORD_FILE", c.file);
    else platform::UnsetEnvironmentValue("ZIRORI_RECORD_FILE");
    r().queue(5, "reply", 5, SCRIPT_REPORT_WRITTEN);
    char out[16] = {};
    uint32_t count = 0;
    EXPECT_EQ(r().entry(port.data(), ZIRORI_QUERY_CONTROL_CODE, "q", 1, out, sizeof out, &count), 5);
    EXPECT_EQ(std::string(out, count), "reply");
    EXPECT_EQ(std::string(r().notice()).rfind(c.notice, 0), 0u) << r().notice();
  }
  // Named again, the next call is recorded and the notice is gone.
  platform::SetEnvironmentValue("ZIRORI_RECORD_FILE", recording_);
  uint32_t count = 0;
  EXPECT_EQ(r().entry(port.data(), ZIRORI_WRITE_CONTROL_CODE, "w", 1, nullptr, 0, &count), 1);  // the script's fallback
  EXPECT_STREQ(r().notice(), "");
  EXPECT_EQ(Recording().size(), 1u);
}

// A recording edited by hand may end without its line end: the next call
// gets a line of its own.
TEST_F(RecordTest, ALastLineWithoutItsLineEndIsEndedFirst) {
  ASSERT_EQ(Query(), 1);
  const std::string line = e2e::ReadText(recording_);
  e2e::WriteText(recording_, line.substr(0, line.size() - 1));
  ASSERT_EQ(Query(), 1);
  EXPECT_STREQ(r().notice(), "");
  EXPECT_EQ(Recording().size(), 2u);
  EXPECT_EQ(e2e::ReadText(recording_).substr(0, line.size()), line);
}

#ifndef _WIN32
// A full disk, as a file size limit of the process (SIGXFSZ ignored, so a
// write that crosses it falls short and the next fails): the host sees the
// real transport's answer, the torn line is cut off and the notice says so,
// and a line appended once there is room again reads whole.
TEST_F(RecordTest, ALineThatDoesNotFitIsCutOffWhole) {
  ASSERT_EQ(Query(), 1);
  const std::string before = e2e::ReadText(recording_);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{before.size() + 40, before.size() + 40};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    if (Query() != 1) _exit(1);
    const std::string notice = r().notice();
    const bool said = notice.rfind("the exchange was not recorded: cannot append to " + recording_ + ": ", 0) == 0 &&
                      notice.find("; the recording was cut back to its last whole line") != std::string::npos;
    _exit(said ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the host saw another answer, 2: the notice, 10: no limit";
  EXPECT_EQ(e2e::ReadText(recording_), before);
  ASSERT_EQ(Query(), 1);
  EXPECT_EQ(Recording().size(), 2u);
}

// Every appender takes the lock: a call waits while another holds it.
TEST_F(RecordTest, AnAppenderWaitsForTheLock) {
  ASSERT_EQ(Query(), 1);
  const int fd = open(recording_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  int32_t result = 0;
  std::thread other([&] { result = Query(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Recording().size(), 1u) << "appended while the lock was held";
  flock(fd, LOCK_UN);
  other.join();
  close(fd);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Recording().size(), 2u);
}

// In a folder that another user can write, that user plants the recording's
// name: a link to a file of this user's, a link to a name that does not
// exist, a FIFO. None is written through or waited on. Root has the user
// "nobody" plant them in a child; any other user plants them itself.
TEST_F(RecordTest, APlantedLinkOrFifoIsNotWrittenThrough) {
  const std::string shared = folder_ + "/shared";
  std::filesystem::create_directory(shared);
  std::filesystem::permissions(shared, std::filesystem::perms::all);
  const std::string mine = folder_ + "/mine.txt";
  e2e::WriteText(mine, "mine\n");
  const std::string missing = folder_ + "/missing.txt";
  const std::string to_mine = shared + "/to-mine.jsonl";
  const std::string to_missing = shared + "/to-missing.jsonl";
  const std::string fifo = shared + "/fifo.jsonl";
  const auto plant = [&]() -> int {
    if (symlink(mine.c_str(), to_mine.c_str()) != 0) return 1;
    if (symlink(missing.c_str(), to_missing.c_str()) != 0) return 2;
    return mkfifo(fifo.c_str(), 0666) == 0 ? 0 : 3;
  };
  if (geteuid() != 0) {
    ASSERT_EQ(plant(), 0);
  } else {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(setgid(65534) == 0 && setuid(65534) == 0 ? plant() : 100);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the name not planted (100: cannot become nobody)";
  }
  const std::string link = ": it is a symbolic link, and a recording is never written through one (name the file it points to)";
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {to_mine, link},
      {to_missing, link},
      {fifo, ": it is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    platform::SetEnvironmentValue("ZIRORI_RECORD_FILE", c.path);
    EXPECT_EQ(Query(), 1);
    EXPECT_EQ(std::string(r().notice()), "the exchange was not recorded: cannot open " + c.path + c.reason);
  }
  EXPECT_EQ(e2e::ReadText(mine), "mine\n");
  EXPECT_FALSE(std::filesystem::exists(missing));
}
#endif

}  // namespace
}  // namespace zirori
