// The platform library's child processes against a real program
// (child_echo): what it received, what it wrote, how it ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "module_loader.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace zirori::platform {
namespace {

std::string EchoProgram() { return host::TreePath("tests/helpers/child_echo") + kExecutableSuffix; }

// Without the '\r' that the child's C runtime writes before each line end
// on Windows.
std::string Plain(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

std::string OutputOf(const std::string& path) {
  std::string content, error;
  EXPECT_EQ(ReadWholeFile(path, &content, &error), ReadResult::kOk) << error;
  return Plain(content);
}

std::string TempFile(const std::string& name) { return ::testing::TempDir() + "zirori-child-" + name; }

TEST(ChildProcess, ArgumentsReachTheProgramAsGiven) {
  // Windows passes one command line, which the child's C runtime splits.
  const std::vector<std::string> cases = {
      "plain", "two words", "", "a \"quoted\" word", "trailing\\", "\\\"", "back\\slash \\\\ \"",
  };
  for (const std::string& argument : cases) {
    ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start(EchoProgram(), {"0", argument, "next"}, TempFile("args.out"), TempFile("args.err"), &error))
        << error;
    EXPECT_EQ(child.Wait(), 0) << argument;
    EXPECT_EQ(OutputOf(TempFile("args.out")), "arg " + argument + "\narg next\n") << argument;
  }
}

TEST(ChildProcess, ItsExitStatusAndErrorsAreItsOwn) {
  ChildProcess child;
  ASSERT_TRUE(child.Start(EchoProgram(), {"3"}, TempFile("status.out"), TempFile("status.err")));
  EXPECT_GT(child.id(), 0);
  EXPECT_EQ(child.Wait(), 3);
  EXPECT_EQ(child.id(), -1);
  EXPECT_EQ(child.Wait(), -1) << "a child is waited for once";
  EXPECT_EQ(OutputOf(TempFile("status.out")), "");
  EXPECT_EQ(OutputOf(TempFile("status.err")), "stderr\n");
}

TEST(ChildProcess, AProgramThatCannotRunIsSaid) {
  ChildProcess child;
  std::string error;
  const std::string missing = TempFile("no-such-program") + kExecutableSuffix;
  // Linux finds out in the child (exit status 127), Windows before it starts.
  if (child.Start(missing, {}, TempFile("missing.out"), TempFile("missing.err"), &error)) {
    EXPECT_EQ(child.Wait(), 127);
  } else {
    EXPECT_NE(error.find(missing), std::string::npos) << error;
  }
}

// Reads until `text` holds `wanted`, within a bound.
bool ReceiveUntil(ChildProcess& child, const std::string& wanted, std::string* text) {
  while (Plain(*text).find(wanted) == std::string::npos) {
    if (!child.Receive(text, 10000)) return false;
  }
  return true;
}

TEST(ChildProcess, ATalkingChildAnswersWhatItIsSent) {
  ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.StartTalking(EchoProgram(), {"5", "first"}, &error)) << error;
  std::string text;
  ASSERT_TRUE(ReceiveUntil(child, "arg first\n", &text)) << text;
  ASSERT_TRUE(child.Send("ping\n"));
  ASSERT_TRUE(ReceiveUntil(child, "got ping\n", &text)) << text;
  EXPECT_EQ(Plain(text), "arg first\ngot ping\n");
  // Nothing more comes until it is sent something: the wait is bounded.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(child.Receive(&text, 200));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(Plain(text), "arg first\ngot ping\n") << "nothing more came";
  // Waiting closes its input: it sees the end and exits as it was told.
  EXPECT_EQ(child.Wait(), 5);
}

TEST(ChildProcess, ATerminatedChildEndsWithoutItsOwnStatus) {
  ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.StartTalking(EchoProgram(), {"0"}, &error)) << error;
  ASSERT_TRUE(child.Send("ping\n"));
  std::string text;
  ASSERT_TRUE(ReceiveUntil(child, "got ping\n", &text)) << text;
  child.Terminate();
  // Ended by the signal (Linux) or with status 1 (Windows), not by the end
  // of its input, which would give its own 0.
  EXPECT_NE(child.Wait(), 0);
}

}  // namespace
}  // namespace zirori::platform
