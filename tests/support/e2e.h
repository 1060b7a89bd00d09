// Shared by the end-to-end suites: each test gets a folder and a state
// file of its own, named to the simulated printer through the environment.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zirori::e2e {

using Json = nlohmann::json;

std::string ReadText(const std::string& path);
// Reads a whole file, letting other processes rename over it meanwhile.
// Returns false when it cannot be read.
bool ReadShared(const std::string& path, std::string* content);
void WriteText(const std::string& path, const std::string& content);
bool Exists(const std::string& path);
// The state file parsed; a test failure when it is not valid JSON.
Json ReadState(const std::string& path);

// CRC-32 of zlib, as the simulated printer reports its checksums.
std::string Crc32Text(const std::string& bytes);

// The folder of this run of the suite: made fresh under the temporary
// directory with a name of its own, so that runs at once (other build trees,
// a developer beside CI) never share it. It is removed with the last test
// when every test passed.
std::string RunFolder();

// A fresh folder (in the run's folder) and state file for each test; the
// folder goes at the end when the test passed, else it stays to be looked at.
class StateTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Merges `patch` into the state of `port` (JSON merge patch), creating
  // the file when it is missing.
  void EditPort(const std::string& port, const Json& patch);
  // A value of the port's state, by JSON pointer.
  Json PortValue(const std::string& port, const std::string& pointer);
  std::string FilePath(const std::string& name) const;

  std::string folder_;
  std::string state_;
};

}  // namespace zirori::e2e
