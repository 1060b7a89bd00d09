/*
 * Gives each StateTest a folder and a printer state file of its own, and reads and patches that
 * file as JSON. RunFolder makes one folder for the process; SetUp makes the test's folder inside
 * it and puts the state file's path in an environment variable, which child processes started
 * later inherit. SetUp does not create the state file, so reading it needs an earlier EditPort or
 * a program that wrote it. TearDown withdraws the variable and deletes the folder unless the test
 * failed.
 */
#include "e2e.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "crc32.h"
#include "module_loader.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "sim_transport.h"

namespace zirori::e2e {

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool ReadShared(const std::string& path, std::string* content) {
  std::string error;
  return platform::ReadWholeFile(path, content, &error) == platform::ReadResult::kOk;
}

void WriteText(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

Json ReadState(const std::string& path) {
  // Parsing without exceptions gives a discarded value for bad text, which the check below
  // reports. A missing file reads as empty text, which is not valid JSON either.
  const Json state = Json::parse(ReadText(path), nullptr, false);
  EXPECT_FALSE(state.is_discarded()) << path << " is not valid JSON";
  return state;
}

std::string Crc32Text(const std::string& bytes) {
  return wire::Crc32Text(wire::Crc32(0, bytes.data(), bytes.size()));
}

namespace {

// A name that no other run picks: the clock and the system's random source.
std::string UniqueName() {
  std::random_device random;
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  char text[64];
  std::snprintf(text, sizeof text, "zirori-e2e-%08x%08x%llx", static_cast<unsigned>(random()),
                static_cast<unsigned>(random()), static_cast<unsigned long long>(now));
  return text;
}

// The run's folder, made on first use and removed at the end of the run
// when it is empty, that is when every test passed and removed its own.
struct Run {
  Run() {
    // create_directory reports a folder that exists already: this run made it.
    const auto base = std::filesystem::temp_directory_path();
    // A name already taken gives false and another is tried; other errors, such as an unwritable
    // parent, throw and so end the loop.
    for (;;) {
      const auto candidate = base / UniqueName();
      if (std::filesystem::create_directory(candidate)) {
        folder = candidate.string();
        return;
      }
    }
  }
  ~Run() {
    std::error_code ignored;
    // remove takes a folder only when it is empty, so the files a failed test kept make it fail;
    // the error is dropped because a destructor must not throw.
    std::filesystem::remove(folder, ignored);
  }
  std::string folder;
};

}  // namespace

std::string RunFolder() {
  static const Run run;
  return run.folder;
}

void StateTest::SetUp() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "-" + test->name();
  for (char& c : name) {
    // A parameterised test has '/' in its name, which would be read as a subfolder: "All/Suite"
    // becomes "All-Suite".
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  }
  const auto folder = std::filesystem::path(RunFolder()) / name;
  // On failure SetUp returns here with folder_ still empty; TearDown then sees the failure and
  // returns before remove_all.
  ASSERT_TRUE(std::filesystem::create_directory(folder)) << folder.string() << " exists already";
  folder_ = folder.string();
  state_ = (folder / "state.json").string();
  platform::SetEnvironmentValue(ZIRORI_SIM_STATE_VARIABLE, state_);
}

void StateTest::TearDown() {
  platform::UnsetEnvironmentValue(ZIRORI_SIM_STATE_VARIABLE);
  if (HasFailure()) {
    std::fprintf(stderr, "the files of this test are kept in %s\n", folder_.c_str());
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void StateTest::EditPort(const std::string& port, const Json& patch) {
  Json state = Exists(state_) ? ReadState(state_) : Json{{"ports", Json::object()}};
  // In a merge patch null deletes a key and objects merge key by key, so
  // {"faults":{"offline":true}} leaves the port's other faults alone.
  state["ports"][port].merge_patch(patch);
  WriteText(state_, state.dump(2));
}

Json StateTest::PortValue(const std::string& port, const std::string& pointer) {
  const Json state = ReadState(state_);
  const Json::json_pointer where("/ports/" + port + pointer);
  // A path that does not exist gives null, which a caller cannot tell from a stored null.
  return state.contains(where) ? state[where] : Json();
}

std::string StateTest::FilePath(const std::string& name) const {
  return (std::filesystem::path(folder_) / name).string();
}

}  // namespace zirori::e2e
