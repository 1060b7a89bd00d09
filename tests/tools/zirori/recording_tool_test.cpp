// The zirori tool with recordings, run as a child process: a recorded
// report replays to the same output, a diverging replay names the first
// differing byte, large uploads are matched by their summary, replay-check
// refuses damaged recordings with the line number, and the record transport
// never changes what the tool sees, whatever goes wrong with its recording
// or its real transport.
#include <filesystem>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "e2e.h"
#include "module_loader.h"
#include "platform/environment.h"
#include "tool_run.h"

namespace zirori::e2e {
namespace {

// The output without the lines that name the transport and its location,
// which differ between a printer and its recording.
std::string PrinterPart(const std::string& out) {
  std::istringstream lines(out);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 tests for a prefix, so a line that has "transport " further in is
    // kept.
    if (line.rfind("transport ", 0) == 0 || line.rfind("state file ", 0) == 0) continue;
    kept += line + "\n";
  }
  return kept;
}

// Erasing a key that is absent does nothing, so this also takes a replay's document, which has no
// "state_file".
Json PrinterPart(Json document) {
  document.erase("transport");
  document.erase("state_file");
  return document;
}

// The value of a line "label   value" of the text output.
std::string Value(const std::string& out, const std::string& label) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // The search for the value starts just after the label and skips the padding: "calls   8" with
    // the label "calls" gives "8". The blank added to the label keeps it from matching a longer
    // word.
    if (line.rfind(label + " ", 0) == 0) return line.substr(line.find_first_not_of(' ', label.size()));
  }
  return "(no line " + label + ")";
}

// A last line without a line end is returned too, while a final line end adds no empty entry, so
// the size is the number of recorded calls.
std::vector<std::string> Lines(const std::string& path) {
  std::istringstream text(ReadText(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// Runs the tool inside the test's own folder. Tests steer the record transport through this
// process's environment, which each tool run inherits.
class RecordingToolTest : public StateTest {
 protected:
  void TearDown() override {
    // An assertion can leave a test before it unsets its variables, so they are all cleared here;
    // otherwise they would reach the tool runs of the next test.
    for (const char* name : {"ZIRORI_RECORD_TRANSPORT", "ZIRORI_RECORD_FILE", "ZIRORI_RECORD_DATA", "ZIRORI_REPLAY_MODE"}) {
      platform::UnsetEnvironmentValue(name);
    }
    StateTest::TearDown();
  }
  ToolRun Tool(const std::vector<std::string>& arguments) {
    // Every run reuses these two files. That works because RunTool has copied their text into the
    // ToolRun before the next run overwrites them.
    return RunTool(arguments, FilePath("stdout.txt"), FilePath("stderr.txt"));
  }
  // A fresh default printer.
  void ResetPrinter() { std::filesystem::remove(state_); }
  std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = FilePath(name);
    WriteText(path, content);
    return path;
  }
};

TEST_F(RecordingToolTest, ARecordedReportReplaysToTheSameOutput) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    // Each format has its own file because --record appends: in a shared one the second pass would
    // count 58 lines, not 29.
    const std::string recording = FilePath(json ? "json.jsonl" : "text.jsonl");
    std::vector<std::string> report = {"report"};
    // --json is an option before the command, so it goes in front of "report"; `with` then puts
    // the transport options before both.
    if (json) report.insert(report.begin(), "--json");
    auto with = [&](std::vector<std::string> front) {
      front.insert(front.end(), report.begin(), report.end());
      return front;
    };
    // Runs leave their traces in the state file, so it is removed before the plain and the
    // recorded run to start both from the same printer. The replay takes its answers from the
    // recording and needs no reset.
    ResetPrinter();
    const ToolRun plain = Tool(with({"--sim"}));
    ResetPrinter();
    const ToolRun recorded = Tool(with({"--sim", "--record", recording}));
    const ToolRun replayed = Tool(with({"--replay", recording}));
    for (const ToolRun* run : {&plain, &recorded, &replayed}) {
      EXPECT_EQ(run->status, 0) << run->err;
      // Standard error must be empty as well: a note about an exchange that was not recorded would
      // leave the status at 0 and show only here.
      EXPECT_EQ(run->err, "");
    }
    // The header says where the answers come from: the printer, recorded, or the recording.
    const std::string file = std::filesystem::absolute(recording).string();
    // The printer's part must be equal in all three runs. The transport and state file are
    // compared on their own, because a replay has no state file to name.
    if (json) {
      const Json printer = PrinterPart(Json::parse(plain.out));
      EXPECT_EQ(PrinterPart(Json::parse(recorded.out)), printer);
      EXPECT_EQ(PrinterPart(Json::parse(replayed.out)), printer);
      EXPECT_EQ(Json::parse(recorded.out)["transport"], "sim (recorded to " + file + ")");
      EXPECT_EQ(Json::parse(recorded.out)["state_file"], state_);
      EXPECT_EQ(Json::parse(replayed.out)["transport"], "replay (from " + file + ")");
      EXPECT_FALSE(Json::parse(replayed.out).contains("state_file")) << replayed.out;
    } else {
      EXPECT_EQ(PrinterPart(recorded.out), PrinterPart(plain.out));
      EXPECT_EQ(PrinterPart(replayed.out), PrinterPart(plain.out));
      EXPECT_NE(PrinterPart(plain.out).find("firmware version     ZR-1.20.3"), std::string::npos) << plain.out;
      EXPECT_EQ(Value(recorded.out, "transport"), "sim (recorded to " + file + ")");
      EXPECT_EQ(Value(recorded.out, "state file"), state_);
      EXPECT_EQ(Value(replayed.out, "transport"), "replay (from " + file + ")");
      EXPECT_EQ(replayed.out.find("state file"), std::string::npos) << replayed.out;
    }
    // One line is written for each call, and a report makes the same 29 calls in either format.
    EXPECT_EQ(Lines(recording).size(), 29u);
  }
}

// Replays a recording of one command under two others: one differs at its first call, the other
// starts alike and then runs past the end.
TEST_F(RecordingToolTest, ADivergingReplayNamesTheFirstDifferingByte) {
  const std::string recording = FilePath("status.jsonl");
  ASSERT_EQ(Tool({"--sim", "--record", recording, "status"}).status, 0);
  const ToolRun counters = Tool({"--replay", recording, "counters"});
  EXPECT_EQ(counters.status, 1);
  // Bytes are counted from 0. Byte 1 is the P that both commands share; byte 2 is 0x53, the S of
  // the recorded PSTATUS, against the 0x49, I, that was sent.
  EXPECT_NE(counters.err.find("the transport says: call 1 differs from the recording (line 1 of " + recording +
                              ", PSTATUS): the first difference is at byte 2: expected 0x53, sent 0x49"),
            std::string::npos)
      << counters.err;
  // The recording holds one call: the report's status is answered, its next query finds none left.
  const ToolRun report = Tool({"--replay", recording, "report"});
  EXPECT_EQ(report.status, 1);
  // The status is in the output although the run fails: the one recorded call was answered before
  // the next query found nothing.
  EXPECT_NE(report.out.find("0x00010001 (65537)"), std::string::npos) << report.out;
  EXPECT_NE(report.err.find("has no call left: all 1 were replayed"), std::string::npos) << report.err;
}

// A status reply changed to a state the library does not know: the tool
// asks the printer's answer again to quote it, a call the recording does not
// hold, and says that the divergence is its own query's. The report's other
// queries are answered from the recording still.
TEST_F(RecordingToolTest, ATamperedStatusReplyNamesTheToolsOwnQuery) {
  const std::string recording = FilePath("report.jsonl");
  ASSERT_EQ(Tool({"--sim", "--record", recording, "report"}).status, 0);
  std::string text = ReadText(recording);
  const std::string known = "\"reply\":\"303030303030303130\"";  // 00000001 0: state 0
  // The reply must lie before the first line end, in the first call, or the edit would change
  // another query's answer. A text that is not found gives npos, the largest value, and fails here
  // too.
  ASSERT_LT(text.find(known), text.find('\n')) << text.substr(0, text.find('\n'));
  // The new reply has as many bytes as the old one, so the call's count still fits and the
  // recording stays well formed; only the content of the answer changes.
  text.replace(text.find(known), known.size(), "\"reply\":\"303030303030303939\"");  // state 99
  const std::string tampered = WriteFile("tampered.jsonl", text);
  const ToolRun run = Tool({"--replay", tampered, "report"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("zirori: error: the status query gave no valid code and no reason; the tool's own raw status "
                         "query (PSTATUS), sent to quote the printer's answer, failed too: call 2 differs from the "
                         "recording (line 2 of " + std::filesystem::absolute(tampered).string() + ", PINFO  FVER)"),
            std::string::npos)
      << run.err;
  // The message must not blame the transport for a divergence that the tool's extra query caused.
  EXPECT_EQ(run.err.find("the transport says"), std::string::npos) << run.err;
  // The firmware version is still printed, so the mismatch did not stop the queries after it from
  // being answered.
  EXPECT_NE(run.out.find("firmware version     ZR-1.20.3"), std::string::npos) << run.out;
}

TEST_F(RecordingToolTest, LargeUploadsAreRecordedByTheirSummary) {
  std::string image(70000, '\0');
  // The i / 251 term keeps the image from repeating every 256 bytes: byte 0 is 0, while byte 256
  // is 3328 + 1, which is 1 in its low eight bits.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + i / 251);
  const std::string file = WriteFile("image.bin", image);
  std::string changed = image;
  // One bit is flipped far beyond the first 64 bytes and the size stays the same, so of the things
  // a summary holds only the CRC-32 can show the change.
  changed[69000] = static_cast<char>(changed[69000] ^ 1);
  const std::string changed_file = WriteFile("changed.bin", changed);

  const std::string summarised = FilePath("summary.jsonl");
  ASSERT_EQ(Tool({"--sim", "--record", summarised, "upload-firmware", file}).status, 0);
  // The variable is set for this one recording and unset before the replays, which must recognise
  // both kinds of recording without it.
  platform::SetEnvironmentValue("ZIRORI_RECORD_DATA", "full");
  const std::string full = FilePath("full.jsonl");
  ASSERT_EQ(Tool({"--sim", "--record", full, "upload-firmware", file}).status, 0);
  platform::UnsetEnvironmentValue("ZIRORI_RECORD_DATA");

  const std::vector<std::string> summary_lines = Lines(summarised);
  const std::vector<std::string> full_lines = Lines(full);
  // How the data is written must not change the number of calls, only the length of their lines.
  ASSERT_EQ(summary_lines.size(), full_lines.size());
  const std::string& data = summary_lines.back();
  EXPECT_NE(data.find("\"sent_size\":70000,\"sent_crc32\":\"" + Crc32Text(image) + "\""), std::string::npos) << data;
  EXPECT_LT(data.size(), 500u);
  // The full form writes two hex digits for each byte, so the image alone takes 140000 characters,
  // against less than 500 for the whole summarised line.
  EXPECT_GT(full_lines.back().size(), 2 * image.size());

  for (const std::string& recording : {summarised, full}) {
    SCOPED_TRACE(recording);
    const ToolRun same = Tool({"--replay", recording, "upload-firmware", file});
    EXPECT_EQ(same.status, 0) << same.err;
    const ToolRun other = Tool({"--replay", recording, "upload-firmware", changed_file});
    EXPECT_EQ(other.status, 1);
    // A full recording can name the byte that differs. A summary has only the start, the size and
    // the checksum to compare, so its message says which of them agree.
    const std::string expected = recording == full ? "the first difference is at byte 69000"
                                                   : "the first 64 bytes and the size (70000) agree, but the CRC-32 differs";
    EXPECT_NE(other.err.find(expected), std::string::npos) << other.err;
  }
  const ToolRun check = Tool({"replay-check", summarised});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.out.find("PFW_UPDFLASH_PROGRAM  write  3 calls"), std::string::npos) << check.out;
}

TEST_F(RecordingToolTest, ReplayCheckRefusesDamagedRecordingsWithTheLineNumber) {
  const std::string recording = FilePath("maintenance.jsonl");
  ASSERT_EQ(Tool({"--sim", "--record", recording, "clear-counter", "A"}).status, 0);
  // This run is appended to the file of the clear, so the recording checked below holds the calls
  // of both commands, 8 in all.
  ASSERT_EQ(Tool({"--sim", "--record", recording, "counters"}).status, 0);
  const ToolRun good = Tool({"replay-check", recording});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(Value(good.out, "well formed"), "yes");
  EXPECT_EQ(Value(good.out, "calls"), "8");
  for (const char* shown : {"PMNT_WTCOUNTER_CLEAR  write  1 call", "PMNT_RDCOUNTER_A      query  1 call"}) {
    EXPECT_NE(good.out.find(shown), std::string::npos) << shown << " in " << good.out;
  }
  const Json json = Json::parse(Tool({"--json", "replay-check", recording}).out);
  EXPECT_EQ(json["calls"], 8);
  EXPECT_EQ(json["commands"][0]["command"], "PMNT_WTCOUNTER_CLEAR");
  EXPECT_EQ(json["ok"], true);

  const std::string text = ReadText(recording);
  const std::size_t third = text.find('\n', text.find('\n') + 1) + 1;  // where line 3 starts
  auto damaged = [&](const std::string& from, const std::string& to) {
    std::string copy = text;
    const std::size_t at = copy.find(from, third);
    copy.replace(at, from.size(), to);
    return copy;
  };
  // Line 3 with some fields changed.
  auto line_three = [&](const Json& fields) {
    // `end` is the line end itself: it is left out of the parsed text and comes back with the rest
    // of the file, so the lines after keep their numbers.
    const std::size_t end = text.find('\n', third);
    Json line = Json::parse(text.substr(third, end - third));
    line.update(fields);
    return text.substr(0, third) + line.dump() + text.substr(end);
  };
  const struct {
    const char* what;
    std::string content;
    std::string reason;
  } cases[] = {
      {"cut in the middle of a line", text.substr(0, third + 50), "line 3: the line is cut"},
      {"cut, then appended to", text.substr(0, third + 50) + "\n" + text.substr(third), "line 3: not valid JSON"},
      {"bad hex", damaged("\"sent\":\"1b", "\"sent\":\"zz"), "line 3: the field \"sent\" must be an even number of hex digits"},
      {"a missing field", damaged("\"capacity\":4096,", ""), "line 3: the field \"capacity\" is missing"},
      {"a count beyond the reply", line_three({{"reply", "3030"}, {"count", 99999}}),
       "line 3: the reply holds 2 bytes, not the 4096 that its count (99999) and capacity (4096) call for"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = WriteFile("damaged.jsonl", c.content);
    const ToolRun run = Tool({"replay-check", path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Value(run.out, "well formed"), "no");
    // Only the start of the error is compared, since details may follow the reason, as after "not
    // valid JSON".
    EXPECT_EQ(Value(run.out, "error").rfind(c.reason, 0), 0u) << run.out;
    EXPECT_NE(run.err.find(path + " is not a well-formed recording: " + c.reason), std::string::npos) << run.err;
    // A replay of it fails every exchange with the same reason.
    const ToolRun replay = Tool({"--replay", path, "status"});
    EXPECT_EQ(replay.status, 1);
    EXPECT_NE(replay.err.find(c.reason), std::string::npos) << replay.err;
  }
  // A file that is not there gives status 2, unlike the status 1 of a file that was read and found
  // damaged.
  const ToolRun missing = Tool({"replay-check", FilePath("none.jsonl")});
  EXPECT_EQ(missing.status, 2) << missing.err;
#ifndef _WIN32
  // Neither a FIFO without a writer nor an endless device is opened.
  const std::string fifo = FilePath("fifo");
  // Opening a FIFO to read blocks until a writer comes, so a tool that tried it would hang this
  // test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    // Both commands must refuse the path, with the same status 2 as for a missing file.
    for (const ToolRun& run : {Tool({"replay-check", path}), Tool({"--replay", path, "status"})}) {
      EXPECT_EQ(run.status, 2);
      EXPECT_NE(run.err.find(path + " is not a regular file"), std::string::npos) << run.err;
    }
  }
#endif
}

TEST_F(RecordingToolTest, RecordingNeverChangesWhatTheToolSees) {
  // The record module is loaded here through --transport and set up by its variables, because
  // --record checks the file first and would stop before the module could meet these failures.
  const std::string record = host::TransportPath("record");
  const std::string sim = host::TransportPath("sim");
  const ToolRun plain = Tool({"--sim", "counters"});
  ASSERT_EQ(plain.status, 0) << plain.err;

  // A recording that cannot be written is a note; the command goes on.
  platform::SetEnvironmentValue("ZIRORI_RECORD_TRANSPORT", sim);
  // Nothing creates this folder, so opening the recording fails while the real transport, the
  // simulated printer, still works.
  platform::SetEnvironmentValue("ZIRORI_RECORD_FILE", FilePath("missing-folder/recording.jsonl"));
  const ToolRun unwritten = Tool({"--transport", record, "counters"});
  EXPECT_EQ(unwritten.status, 0) << unwritten.err;
  EXPECT_EQ(PrinterPart(unwritten.out), PrinterPart(plain.out));
  EXPECT_NE(unwritten.err.find("zirori: note: the exchange was not recorded: cannot open " +
                               FilePath("missing-folder/recording.jsonl")),
            std::string::npos)
      << unwritten.err;
  platform::UnsetEnvironmentValue("ZIRORI_RECORD_FILE");
  // The real transport is still set, so the status is answered and only the note about the missing
  // file name is new.
  const ToolRun unnamed = Tool({"--transport", record, "status"});
  EXPECT_EQ(unnamed.status, 0);
  EXPECT_NE(unnamed.err.find("ZIRORI_RECORD_FILE is not set: the exchange was not recorded"), std::string::npos)
      << unnamed.err;

  // A real transport that cannot be had fails every exchange with the reason, and is recorded.
  const std::string recording = FilePath("failures.jsonl");
  platform::SetEnvironmentValue("ZIRORI_RECORD_FILE", recording);
  // Each entry is a value for the real transport and the start of the reason it must give. The
  // first reason ends in ": " because the system loader's own text, which differs between
  // platforms, follows it.
  const struct {
    std::string real;
    std::string reason;
  } unusable[] = {
      {FilePath("no-such-module"), "cannot load the real transport " + FilePath("no-such-module") + " (ZIRORI_RECORD_TRANSPORT): "},
      {"tumonio", "ZIRORI_RECORD_TRANSPORT must be a full path, not \"tumonio\""},
      {record, "ZIRORI_RECORD_TRANSPORT names the record module itself (" + record + ")"},
      {host::TransportPath("noentry"), "the real transport " + host::TransportPath("noentry") + " lacks MonitorIoControl"},
  };
  for (const auto& c : unusable) {
    platform::SetEnvironmentValue("ZIRORI_RECORD_TRANSPORT", c.real);
    const ToolRun run = Tool({"--transport", record, "status"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the transport says: " + c.reason), std::string::npos) << run.err;
    // All four runs append to the same recording, so the last line belongs to the run just made.
    // The list is asserted not to be empty because back() on an empty vector is undefined.
    const std::vector<std::string> lines = Lines(recording);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("\"result\":0,\"error\":"), std::string::npos) << lines.back();
  }
  platform::UnsetEnvironmentValue("ZIRORI_RECORD_TRANSPORT");
  platform::UnsetEnvironmentValue("ZIRORI_RECORD_FILE");

  // The real transport's own reason passes through, and is recorded with the call.
  EditPort("USB001", {{"faults", {{"offline", true}}}});
  const std::string offline = FilePath("offline.jsonl");
  const ToolRun failed = Tool({"--sim", "--record", offline, "status"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("the transport says: the port USB001 is offline (faults.offline)"), std::string::npos)
      << failed.err;
  // The recorded call holds both the failed result and its reason, which is what lets the replay
  // below repeat the message without the printer.
  EXPECT_NE(ReadText(offline).find("\"result\":0,\"error\":\"the port USB001 is offline (faults.offline)\""),
            std::string::npos);
  const ToolRun replayed = Tool({"--replay", offline, "status"});
  EXPECT_EQ(replayed.status, 1);
  EXPECT_EQ(PrinterPart(replayed.out), PrinterPart(failed.out));
  EXPECT_NE(replayed.err.find("the transport says: the port USB001 is offline (faults.offline)"), std::string::npos);

  // --record checks its file before anything is sent.
  const Json exchanges = PortValue("USB001", "/exchanges");
  // clear-counter would change the printer, so it is the command to refuse before sending; the
  // number of exchanges is compared with the one read before it.
  const ToolRun nowhere = Tool({"--sim", "--record", FilePath("missing-folder/x.jsonl"), "clear-counter", "A"});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_NE(nowhere.err.find("--record: cannot open " + FilePath("missing-folder/x.jsonl")), std::string::npos)
      << nowhere.err;
  EXPECT_EQ(PortValue("USB001", "/exchanges"), exchanges) << "the counter clear reached the printer";
}

TEST_F(RecordingToolTest, TheRecordingIsForItsUserOnlyAndOnlyAppendedTo) {
  const std::string recording = FilePath("mine.jsonl");
  ASSERT_EQ(Tool({"--sim", "--record", recording, "status"}).status, 0);
  ASSERT_EQ(Tool({"--sim", "--record", recording, "status"}).status, 0);
  // One status command makes one call, so two lines mean that the second run kept what the first
  // had written.
  EXPECT_EQ(Lines(recording).size(), 2u);
#ifndef _WIN32
  // Windows gives the file a DACL of the user alone, which std::filesystem does not show.
  const auto perms = std::filesystem::status(recording).permissions();
  // The mask keeps the rights of the group and of others and drops the owner's: mode 0600 leaves
  // none, while 0644 would leave two read bits and fail.
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all), std::filesystem::perms::none);
#endif
}

TEST_F(RecordingToolTest, TheSystemsTransportIsRecordedToo) {
  // The system's loader finds the simulated printer on its search path.
#ifdef _WIN32
  const char* search = "PATH";
  const char separator = ';';
#else
  const char* search = "LD_LIBRARY_PATH";
  const char separator = ':';
#endif
  // The old search path is kept to be put back, because later tests in this process pass the same
  // environment to their tools.
  const std::string before = platform::EnvironmentValue(search);
  // This run comes before the search path is changed and expects no module to be found, so it
  // holds only on a machine without a system transport of its own.
  const ToolRun none = Tool({"--record", FilePath("none.jsonl"), "status"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("--record: cannot find the system's transport module"), std::string::npos) << none.err;

  const std::string sim_folder = std::filesystem::path(host::TransportPath("sim")).parent_path().string();
  // The simulated printer's folder goes first, so it is searched before the folders already
  // listed: "/sim" and "/lib" give "/sim:/lib" on Linux. With no old value the separator is left
  // out, since an empty entry there means the current directory.
  platform::SetEnvironmentValue(search, sim_folder + (before.empty() ? "" : separator + before));
  const std::string recording = FilePath("system.jsonl");
  const ToolRun run = Tool({"--record", recording, "status"});
  // The path is restored before the checks, so their outcome cannot leave it changed.
  platform::SetEnvironmentValue(search, before);
  EXPECT_EQ(run.status, 0) << run.err;
  // The state file of this test shows that the module found was the simulated printer, although
  // the transport is reported as the system's.
  EXPECT_EQ(Value(run.out, "state file"), state_) << run.out;
  EXPECT_EQ(Value(run.out, "transport"), "system (recorded to " + std::filesystem::absolute(recording).string() + ")");
  EXPECT_EQ(Lines(recording).size(), 1u);
}

}  // namespace
}  // namespace zirori::e2e
