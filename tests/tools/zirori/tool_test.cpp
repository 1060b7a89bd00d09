// The zirori tool run as a child process against the simulated printer:
// its output and exit status for reads, writes, uploads, bad arguments,
// faults and a broken state file; the state shared between processes; many
// processes updating one state file at once.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>
// Runs the built tool as a child process for each scenario and checks what a user or script would
// see: exit status, standard output, standard error and the state file. The fixture's Tool and Sim
// wait for the child to end, while StartTool, Spawn and shell commands serve the tests that must
// act on it while it runs. A test arranges the printer's behaviour by changing the state file,
// with EditPort or the tool's own sim commands, and PortValue reads it back. That file outlives
// each run, so the order of steps within a test matters. Exit status 1 stands for a failed run, 2
// for a usage error.
extern char** environ;
#endif

#include "ZiRori.h"
#include "device_transport.h"
#include "e2e.h"
#include "module_loader.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "sim_transport.h"
#include "tool_run.h"

namespace zirori::e2e {
namespace {

// Counts newline characters, so a last line still without its newline is not counted: "a\nb" gives
// 1. WaitForLines relies on this to wait for finished lines only.
std::size_t Lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Adds to StateTest the ways of running the tool. The runs of one test share one state file, so
// what one process writes is what the next one finds.
class ToolTest : public StateTest {
 protected:
  // Each call writes to the same two files, so calls must follow one another. A test that needs a
  // second process alongside gives that one other file names, as StartTool does.
  ToolRun Tool(const std::vector<std::string>& arguments) {
    return RunTool(arguments, FilePath("stdout.txt"), FilePath("stderr.txt"));
  }
  // Runs with --sim and --json; expects success.
  Json Sim(std::vector<std::string> arguments) {
    // The two options go in front of the command, so {"report"} becomes {"--sim", "--json",
    // "report"}. The command name is then arguments[2], which the message below uses, so the
    // caller must pass at least one argument.
    arguments.insert(arguments.begin(), {"--sim", "--json"});
    const ToolRun run = Tool(arguments);
    // These are EXPECT and not ASSERT because gtest's ASSERT macros return without a value and
    // cannot stand in a function that returns one. After a failure the output is therefore still
    // parsed.
    EXPECT_EQ(run.status, 0) << arguments[2] << ": " << run.err;
    // Success also has to be quiet: even a note on standard error with exit status 0 fails here. A
    // test that expects such a note calls Tool instead.
    EXPECT_EQ(run.err, "");
    return run.json();
  }
  // Only writes the file. Nothing reaches the printer until the returned path is passed to one of
  // the upload commands.
  std::string Upload(const std::string& name, const std::string& content) {
    const std::string path = FilePath(name);
    WriteText(path, content);
    return path;
  }
  // Starts the tool without waiting for it; its output goes to `name`.out / .err.
  bool StartTool(platform::ChildProcess* child, const std::vector<std::string>& arguments, const std::string& name) {
    // The result tells only whether the start worked; the caller still has to call Wait for the
    // exit status. The output names differ from stdout.txt and stderr.txt, so Tool can run while
    // this child is alive, as the watch test does.
    return child->Start(ToolPath(), arguments, FilePath(name + ".out"), FilePath(name + ".err"));
  }
  // Waits until `file` holds at least `lines` lines; false after 20 s.
  bool WaitForLines(const std::string& file, std::size_t lines) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string content;
    while (std::chrono::steady_clock::now() < until) {
      // A read that fails counts as not yet, since the child may not have created its output. The
      // comparison is >= because several lines can arrive between two polls.
      if (ReadShared(file, &content) && Lines(content) >= lines) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(ToolTest, TheStatusIsDecoded) {
  // No EditPort comes before this run, so it shows the state a port has when nothing has set it:
  // code 0x00010001, on the port used when --port is absent.
  const ToolRun plain = Tool({"--sim", "status"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  for (const char* shown : {"port", "USB001", "0x00010001 (65537)", "Class1", "detail bit", "printer state"}) {
    EXPECT_NE(plain.out.find(shown), std::string::npos) << shown << " in " << plain.out;
  }
  // The code and the two fields after it must agree. The upper 16 bits hold one bit per class and
  // the lower 16 bits one detail bit: 0x00040200 has 0x0004 above, which is Class3, and 0x0200
  // below, which is bit 9.
  struct Case {
    Json patch;
    int32_t code;
    const char* class_name;
    int detail_bit;
    const char* form;
    int number;
    const char* state;
  };
  const Case cases[] = {
      {{{"status", 0}}, 0x00010001, "Class1", 0, "plain", 0, "0"},
      {{{"status", 1010}}, 0x00020020, "Class2", 5, "plain", 1010, "1010"},
      {{{"status", 2610}}, 0x00040200, "Class3", 9, "plain", 2610, "2610"},
      {{{"status", 3000}}, 0x00080001, "Class4", 0, "plain", 3000, "3000"},
      {{{"firmware_mode", true}, {"firmware_state", 300}}, 0x00100020, "ClassFU", 5, "FU", 300, "FU300"},
  };
  for (const Case& c : cases) {
    // The state file is not removed between the rows, so a new row should set every field its
    // expectation depends on and not count on the defaults.
    EditPort("USB001", c.patch);
    const Json status = Sim({"status"})["status"];
    EXPECT_EQ(status["code"], c.code) << c.state;
    EXPECT_EQ(status["class"], c.class_name) << c.state;
    EXPECT_EQ(status["detail_bit"], c.detail_bit) << c.state;
    EXPECT_EQ(status["form"], c.form) << c.state;
    EXPECT_EQ(status["number"], c.number) << c.state;
    EXPECT_EQ(status["state"], c.state) << c.state;
  }
}

TEST_F(ToolTest, TheReportGroupsEveryQuery) {
  const ToolRun readable = Tool({"--sim", "report"});
  EXPECT_EQ(readable.status, 0) << readable.err;
  for (const char* title : {"Status", "Identity", "Counters", "Printer", "Media", "Colour table"}) {
    // The title must fill a line of its own with another line before it. A title that merely
    // occurs inside a value, or stands on the very first line, does not match.
    EXPECT_NE(readable.out.find(std::string("\n") + title + "\n"), std::string::npos) << title;
  }
  const Json report = Sim({"report"});
  // Pairs of a JSON pointer and the value an unedited port gives. Only the listed members are
  // compared, so a query added to the report does not fail this test until it gets a row here.
  const std::pair<const char*, Json> expected[] = {
      {"/port", "USB001"},
      {"/transport", "sim"},
      {"/state_file", state_},
      {"/status/code", 0x00010001},
      {"/identity/firmware_version", "ZR-1.20.3"},
      {"/identity/serial_number", "ZR0000123"},
      {"/identity/sensor_info", "HEAD 41C; RIBBON OK; PAPER OK; COVER CLOSED"},
      {"/counters/print_quantity", 1520},
      {"/counters/life", 48210},
      {"/counters/a", 312},
      {"/counters/b", 97},
      {"/counters/matte", 40},
      {"/counters/m", 12},
      {"/counters/p", 0},
      {"/printer/resolution_h", 300},
      {"/printer/resolution_v", 300},
      {"/printer/free_buffer", 4194304},
      {"/media/media", "6x8 GLOSSY"},
      {"/media/lot_number", "LOT2024-1107-A"},
      {"/media/media_counter", 380},
      {"/media/media_counter_r", 330},
      {"/media/media_id_set", 3},
      {"/media/initial_media_count", 400},
      {"/media/color_offset", 300},
      {"/media/rfid_media_class", "CLASS-A"},
      {"/media/rfid_reserve_data", "RSV0-0000"},
      {"/color_table/version", "CT-2.10"},
      {"/color_table/version_300", "CT-2.10"},
      {"/color_table/version_600", "CT-2.10"},
      {"/color_table/checksum", "5A3C91E0"},
      {"/color_table/checksum_300", "5A3C91E0"},
      {"/color_table/checksum_600", "5A3C91E0"},
      {"/ok", true},
      {"/failures", Json::array()},
  };
  for (const auto& [pointer, value] : expected) EXPECT_EQ(report[Json::json_pointer(pointer)], value) << pointer;
  // The block number selects which reserve data is read. The report above, without the option,
  // returned RSV0-0000, so a tool that ignored the option would fail here.
  EXPECT_EQ(Sim({"report", "--rfid-block", "1"})["media"]["rfid_reserve_data"], "RSV1-0000");
}

TEST_F(ToolTest, WritesShowInLaterProcesses) {
  // The write and the read are separate processes, so the state file is the only thing that can
  // carry the change from one to the other.
  struct Case {
    std::vector<std::string> write;
    std::vector<std::string> read;  // empty: look into the state file
    const char* pointer;
    Json expected;
  };
  // The rows run in order on one state, and nothing in the table undoes an earlier one. The
  // lower-case "b" shows that the counter's case does not matter, and "00000003" that leading
  // zeros are accepted and read as 3.
  const Case cases[] = {
      {{"clear-counter", "A"}, {"counters"}, "/counters/a", 0},
      {{"clear-counter", "b"}, {"counters"}, "/counters/b", 0},
      {{"clear-counter", "M"}, {"counters"}, "/counters/m", 0},
      {{"set-counter-p", "1234"}, {"counters"}, "/counters/p", 1234},
      {{"firmware-mode"}, {"status"}, "/status/state", "FU1"},
      {{"color-clear"}, {"report"}, "/color_table/checksum", "00000000"},
      {{"cutter", "2"}, {}, "/cutter_mode", 2},
      {{"retention", "00000003"}, {}, "/retention_mode", 3},
  };
  for (const Case& c : cases) {
    const Json written = Sim(c.write);
    EXPECT_EQ(written["command"], c.write[0]);
    // A write reports 1 when it was done. The values 0 and -1 are the failures, which the test of
    // the faults goes through.
    EXPECT_EQ(written["result"], 1) << c.write[0];
    EXPECT_EQ(written["ok"], true) << c.write[0];
    // The cutter and retention rows name no read command, so their value is taken straight from
    // the port's entry in the state file.
    const Json seen = c.read.empty() ? PortValue("USB001", c.pointer) : Sim(c.read)[Json::json_pointer(c.pointer)];
    EXPECT_EQ(seen, c.expected) << c.write[0];
  }
  // What the clears did not name is as it was.
  EXPECT_EQ(Sim({"counters"})["counters"]["matte"], 40);
}

TEST_F(ToolTest, UploadsChangeWhatTheReadsReturnAndReportTheirRate) {
  const std::string table = Upload("table.bin", "123456789");
  const ToolRun readable = Tool({"--sim", "upload-color-table", table});
  EXPECT_EQ(readable.status, 0) << readable.err;
  // Time and throughput differ from run to run, so only their labels and the units at the line
  // ends are matched, not the numbers.
  for (const char* shown : {"9 bytes", "time", " s\n", "throughput", "/s\n", "1 (done)"}) {
    EXPECT_NE(readable.out.find(shown), std::string::npos) << shown << " in " << readable.out;
  }
  // The uploaded text "123456789" is the customary check input of CRC-32, and CBF43926 is its
  // published result. The expected value thus does not depend on this project's own checksum code.
  EXPECT_EQ(Sim({"report"})["color_table"]["checksum"], "CBF43926");

  // The explicit length 8 keeps the NUL after the 7 characters of CT-7.77; a string built from the
  // literal alone would stop before it. The version is later read back without the NUL.
  const Json version = Sim({"upload-color-version", Upload("version.bin", std::string("CT-7.77\0", 8))});
  EXPECT_EQ(version["size"], 8);
  EXPECT_EQ(version["result"], 1);
  // Zero is allowed because a small upload can finish within the clock's resolution. The test asks
  // only that the two numbers are there and not negative.
  EXPECT_GE(version["seconds"].get<double>(), 0.0);
  EXPECT_GE(version["bytes_per_second"].get<double>(), 0.0);
  const Json colors = Sim({"report"})["color_table"];
  for (const char* key : {"version", "version_300", "version_600"}) EXPECT_EQ(colors[key], "CT-7.77") << key;

  std::string image(300000, '\0');
  // The pattern repeats every 251 bytes, which fits no power-of-two block size: offset 0 holds 0
  // but offset 4096 holds 80. Blocks of such a size that were swapped or sent twice would
  // therefore change the checksum.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i % 251);
  EXPECT_EQ(Sim({"upload-firmware", Upload("firmware.bin", image)})["size"], 300000);
  // The state keeps the image's checksum and size, not its bytes. The checksum is computed here
  // from the same string, so both the content and the full length of 300000 are covered.
  EXPECT_EQ(PortValue("USB001", "/firmware_image"), (Json{{"checksum", Crc32Text(image)}, {"size", 300000}}));
}

TEST_F(ToolTest, BadArgumentsSendNothing) {
  const std::string big = FilePath("big.bin");
  WriteText(big, "");
  // Grows the empty file to a length that reads as zeros, so the test needs no buffer of 100
  // million bytes in memory.
  std::filesystem::resize_file(big, 100000000);
  const std::string version_block = FilePath("block.bin");
  WriteText(version_block, "");
  // The version upload has a lower size limit than the table upload: this file is 15 bytes shorter
  // than the one above and must still be refused.
  std::filesystem::resize_file(version_block, 99999985);
  // An empty file is refused for firmware and for the colour table only. For the version block it
  // is valid, so no such row belongs in the table below.
  const std::string empty = Upload("empty.bin", "");
  // Each row must be refused before any exchange. Several sit just outside a limit: 3601 where
  // 3600 seconds is the most, 100000000 where 99999999 is, or three hex digits, which do not make
  // whole bytes. Others, such as "12x" and "1s", start with a valid number and must not be
  // accepted for that part alone.
  const std::vector<std::string> cases[] = {
      {},
      {"--sim"},
      {"--sim", "frobnicate"},
      {"--sim", "statsu"},
      {"--sim", "status", "extra"},
      {"--sim", "--frob", "status"},
      {"--sim", "--port", "A", "--port", "B", "status"},
      {"--sim", "sim"},
      {"--sim", "sim", "set", "faults.offline"},
      {"help", "statsu"},
      {"--sim", "upload-firmware", empty},
      {"--sim", "upload-color-table", empty},
      {"--sim", "upload-firmware", FilePath("empty.bin/inside")},
      {"--sim", "watch", "--interval", "nan"},
      {"--sim", "watch", "--interval", "inf"},
      {"--sim", "watch", "--interval", "-1"},
      {"--sim", "watch", "--interval", "3601"},
      {"--sim", "watch", "--interval", "1s"},
      {"--sim", "watch", "--count", "-1"},
      {"--sim", "set-counter-p"},
      {"--sim", "set-counter-p", "12x"},
      {"--sim", "set-counter-p", "-1"},
      {"--sim", "set-counter-p", "0x10"},
      {"--sim", "set-counter-p", "100000000"},
      {"--sim", "cutter", "fast"},
      {"--sim", "retention", "1.5"},
      {"--sim", "clear-counter", "Q"},
      {"--sim", "clear-counter"},
      {"--sim", "upload-firmware", FilePath("missing.bin")},
      {"--sim", "upload-firmware", folder_},
      {"--sim", "upload-color-table", big},
      {"--sim", "upload-color-version", version_block},
      {"--sim", "--port", "A-PORT-NAME-OF-TWENTY", "status"},
      {"--sim", "--port", "", "status"},
      {"--sim", "raw", "PINFO  A_NAME_OF_TWENTY_FOUR"},
      {"--sim", "raw", "PINFO  FVER", "--payload-hex", "123"},
      {"--sim", "raw", "PINFO  FVER", "--payload", "x", "--zeros"},
      {"--sim", "watch", "--interval", "0"},
      {"--sim", "report", "--rfid-block", "-3"},
      {"--transport", FilePath("missing.dll"), "status"},
      {"--sim", "--transport", host::TransportPath("sim"), "status"},
  };
  for (const auto& arguments : cases) {
    // Each argument is put in brackets so that an empty one stays visible in a failure message:
    // the row with an empty port name prints [--sim] [--port] [] [status].
    std::string shown;
    for (const std::string& a : arguments) shown += " [" + a + "]";
    const ToolRun run = Tool(arguments);
    EXPECT_EQ(run.status, 2) << shown << ": " << run.err;
    EXPECT_EQ(run.out, "") << shown;
    // Calling rfind with position 0 can match only at the very start, so this tests the prefix and
    // does not search the rest of the text.
    EXPECT_EQ(run.err.rfind("zirori: error: ", 0), 0u) << shown << ": " << run.err;
    EXPECT_EQ(Lines(run.err), 1u) << shown << ": " << run.err;
    // An exchange with the simulated printer would create the state file, so its absence shows
    // that nothing was sent. The file is not removed between rows: if one row creates it, the rows
    // after it fail here too, and the first failure is the one to look at.
    EXPECT_FALSE(Exists(state_)) << shown << " reached the printer";
  }
}

TEST_F(ToolTest, HelpAndVersion) {
  const ToolRun help = Tool({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* shown : {"status", "report", "watch", "upload-color-version", "raw", "--json", "--sim", "--device",
                            "--transport"}) {
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown;
  }
  for (const char* shown : {"ZIRORI_SIM_STATE", "ZIRORI_SIM_LOCK_TIMEOUT_MS", "ZIRORI_TRANSPORT", "ZIRORI_LOCK_DIR",
                            "Examples:", "zirori --sim status"}) {
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown;
  }
  const ToolRun command_help = Tool({"set-counter-p", "--help"});
  EXPECT_EQ(command_help.status, 0);
  EXPECT_NE(command_help.out.find("value"), std::string::npos) << command_help.out;
  // A command's help also lists the options of every command, and no library jargon.
  for (const char* shown : {"--json", "--port", "--sim", "--transport", "ZIRORI_SIM_STATE"}) {
    EXPECT_NE(command_help.out.find(shown), std::string::npos) << shown << " in " << command_help.out;
  }
  EXPECT_EQ(command_help.out.find("TEXT:"), std::string::npos) << command_help.out;
  // `zirori help [COMMAND]` prints the same help as --help.
  const ToolRun help_command = Tool({"help"});
  EXPECT_EQ(help_command.status, 0);
  // The two outputs are compared whole, so the help command and the --help option cannot drift
  // apart. The same is done below for the help of watch.
  EXPECT_EQ(help_command.out, help.out);
  const ToolRun help_watch = Tool({"help", "watch"});
  EXPECT_EQ(help_watch.status, 0);
  EXPECT_EQ(help_watch.out, Tool({"watch", "--help"}).out);
  const ToolRun help_nested = Tool({"help", "sim", "set"});
  EXPECT_EQ(help_nested.status, 0);
  EXPECT_NE(help_nested.out.find("Usage: zirori sim set"), std::string::npos) << help_nested.out;
  const ToolRun version = Tool({"--version"});
  EXPECT_EQ(version.status, 0);
  // The version line is compared in full, so a change of the version number has to be made here as
  // well.
  EXPECT_EQ(version.out, "zirori 1.2.0\n");
  EXPECT_FALSE(Exists(state_));
}

TEST_F(ToolTest, FaultsExitWithOneAndShowTheFailureValue) {
  const std::string firmware = Upload("firmware.bin", "FIRMWARE");
  struct Case {
    // The faults are written to the port's state before the run. The pointer and value name the
    // one member of the JSON output that must show the failure, and the reason is a part of the
    // line on standard error.
    Json faults;
    std::vector<std::string> arguments;
    const char* pointer;
    Json value;
    const char* reason;
  };
  // With fail_after n the first n exchanges succeed, so the life counter still arrives when n is
  // 2. The failure value depends on the command and on how far it came: cutter gives -1 when
  // offline but 0 when one exchange went through, while clear-counter gives 0 even offline. Index
  // 6 is the seventh failure, one for each of the seven counters.
  const Case cases[] = {
      {{{"offline", true}}, {"status"}, "/status/code", StatusInvalid, "offline"},
      {{{"offline", true}}, {"status"}, "/status/class", "invalid", "offline"},
      {{{"fail_after", 0}}, {"counters"}, "/failures/0/result", -1, "fail_after"},
      {{{"fail_after", 0}}, {"counters"}, "/counters/a", nullptr, "fail_after"},
      {{{"fail_after", 2}}, {"counters"}, "/counters/life", 48210, "fail_after"},
      {{{"delay_ms", 3000}, {"timeout_ms", 30}}, {"status"}, "/status/code", StatusInvalid, "no reply within 30 ms"},
      {{{"malformed", true}}, {"counters"}, "/failures/6/result", -1, "malformed"},
      {{{"malformed", true}}, {"report"}, "/identity/firmware_version", nullptr, "malformed"},
      {{{"offline", true}}, {"clear-counter", "A"}, "/result", 0, "offline"},
      {{{"offline", true}}, {"cutter", "1"}, "/result", -1, "offline"},
      {{{"fail_after", 1}}, {"cutter", "1"}, "/result", 0, "fail_after"},
      {{{"offline", true}}, {"upload-firmware", firmware}, "/result", -1, "offline"},
      {{{"fail_after", 2}}, {"upload-firmware", firmware}, "/result", 0, "fail_after"},
      {{{"offline", true}}, {"raw", "PINFO  FVER"}, "/result", -1, "offline"},
  };
  for (const Case& c : cases) {
    // Each row starts without a state file, so neither the faults nor the exchanges of the row
    // before can influence it.
    std::filesystem::remove(state_);
    EditPort("USB001", {{"faults", c.faults}});
    // The options are put together here because Sim expects exit status 0 and an empty standard
    // error, and both are different in these runs.
    std::vector<std::string> arguments = {"--sim", "--json"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ToolRun run = Tool(arguments);
    const std::string what = c.faults.dump() + " " + c.arguments[0];
    EXPECT_EQ(run.status, 1) << what;
    EXPECT_EQ(Lines(run.err), 1u) << what << ": " << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << what << ": " << run.err;
    // Usage errors end with a pointer to the help, "(see zirori ...)". A fault of the printer must
    // not carry one, since the arguments were right.
    EXPECT_EQ(run.err.find("(see "), std::string::npos) << what << ": no usage error: " << run.err;
    const Json document = run.json();
    // A counter that could not be read must be JSON null and not 0, because 0 is a value a counter
    // can really have.
    EXPECT_EQ(document[Json::json_pointer(c.pointer)], c.value) << what;
    EXPECT_EQ(document["ok"], false) << what;
  }
}

TEST_F(ToolTest, ABrokenStateFileIsReportedAndKept) {
  const std::string broken = "{\"ports\": {\"USB001\": {\"numbers\": ";
  for (const char* command : {"status", "report", "clear-counter"}) {
    // The broken text is written again for each command, so every command meets the same file
    // whatever the one before did to it.
    WriteText(state_, broken);
    std::vector<std::string> arguments = {"--sim", command};
    if (std::string(command) == "clear-counter") arguments.push_back("A");
    const ToolRun run = Tool(arguments);
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("is not valid JSON"), std::string::npos) << run.err;
    // The file must stay the same byte for byte, even after clear-counter, which would otherwise
    // write a new state. A broken file is thus left for its owner to look at and is not replaced
    // by defaults.
    EXPECT_EQ(ReadText(state_), broken) << command;
  }
}

TEST_F(ToolTest, RawSendsCommandsOfOnesOwn) {
  const Json version = Sim({"raw", "PINFO  FVER"});
  // For a query the result is the length of the reply: ZR-1.20.3 has 9 characters.
  EXPECT_EQ(version["result"], 9);
  EXPECT_EQ(version["reply_text"], "ZR-1.20.3");
  EXPECT_EQ(version["sent_length"], 32);
  // The 16 hex digits are 8 bytes, the ASCII text 00000001, and so ask for block 1. The reply is
  // the one that report gives with --rfid-block 1.
  const Json reserve = Sim({"raw", "PINFO  RFID_RESV_DATA", "--payload-hex", "3030303030303031"});
  EXPECT_EQ(reserve["reply_text"], "RSV1-0000");
  // The command without a payload was sent as 32 bytes, so the 8 payload bytes make it 40.
  EXPECT_EQ(reserve["sent_length"], 40);
  EXPECT_EQ(Sim({"raw", "--write", "PTBL_CL", "--zeros"})["result"], 1);
  EXPECT_EQ(Sim({"report"})["color_table"]["checksum"], "00000000");
  // The tool passes the name on without judging it, and the refusal comes from the other side.
  // That is why the exit status is 1 and not the 2 of a usage error.
  const ToolRun unknown = Tool({"--sim", "raw", "PINFO  NOTHING"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("unknown query"), std::string::npos) << unknown.err;
}

TEST_F(ToolTest, WatchPrintsEachChange) {
  // Three polls that see the same status print one line, for the first; polls without a change add
  // nothing.
  const ToolRun steady = Tool({"--sim", "watch", "--count", "3", "--interval", "0.02"});
  EXPECT_EQ(steady.status, 0) << steady.err;
  EXPECT_EQ(Lines(steady.out), 1u) << steady.out;
  EXPECT_NE(steady.out.find("0x00010001  Class1  detail bit 0  printer state 0"), std::string::npos) << steady.out;

  // Two polls succeed, the third and fourth fail: two changes.
  EditPort("USB001", {{"faults", {{"fail_after", 2}}}});
  const ToolRun failing = Tool({"--sim", "--json", "watch", "--count", "4", "--interval", "0.02"});
  EXPECT_EQ(failing.status, 1);
  // This one is an ASSERT because the split below needs both lines. The fourth poll fails like the
  // third, so it adds no line.
  ASSERT_EQ(Lines(failing.out), 2u) << failing.out;
  const std::string first = failing.out.substr(0, failing.out.find('\n'));
  // Skips the newline after the first line. The second part keeps its own newline, which the JSON
  // parser ignores as white space.
  const std::string second = failing.out.substr(first.size() + 1);
  EXPECT_EQ(Json::parse(first)["status"]["code"], 0x00010001);
  EXPECT_EQ(Json::parse(first)["port"], "USB001");
  EXPECT_EQ(Json::parse(second)["status"]["code"], StatusInvalid);
  EXPECT_NE(Json::parse(second)["time"].get<std::string>().find('T'), std::string::npos);
}

TEST_F(ToolTest, TheTransportIsChosenAsAsked) {
  // Where the system looks for the transport: none there, then the sim's folder.
  const char* const search = platform::kExecutableSuffix[0] != '\0' ? "PATH" : "LD_LIBRARY_PATH";
  // The children inherit the environment of this process, so the search path is changed here and
  // has to be remembered for the tests that run after this one.
  const std::string saved = platform::EnvironmentValue(search);
  platform::UnsetEnvironmentValue(search);
  const ToolRun none = Tool({"status"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no transport module was found"), std::string::npos) << none.err;
  platform::SetEnvironmentValue(search, host::TreePath("transports/sim"));
  const ToolRun found = Tool({"--json", "status"});
  // The path is put back as soon as the two runs that need the change are over. An empty saved
  // value is taken to mean that the variable was not set.
  if (saved.empty()) {
    platform::UnsetEnvironmentValue(search);
  } else {
    platform::SetEnvironmentValue(search, saved);
  }
  EXPECT_EQ(found.status, 0) << found.err;
  // A transport found through the system's search is named "system" in the output, while one given
  // by --transport is named by its path, as the next run shows.
  EXPECT_EQ(found.json()["transport"], "system");
  EXPECT_EQ(found.json()["state_file"], state_);

  const std::string module = host::TransportPath("sim");
  const ToolRun chosen_run = Tool({"--json", "--transport", module, "counters"});
  EXPECT_EQ(chosen_run.status, 0) << chosen_run.err;
  const Json chosen = chosen_run.json();
  EXPECT_EQ(chosen["transport"], module);
  EXPECT_EQ(chosen["counters"]["a"], 312);
  // A module without MonitorIoControl: the library loads, every exchange fails.
  const ToolRun no_entry = Tool({"--transport", host::TransportPath("noentry"), "status"});
  EXPECT_EQ(no_entry.status, 1);
  // The status is still printed, as 0x80000000, although the exit status is 1. In the first run,
  // where no module was found, there was no transport to ask at all.
  EXPECT_NE(no_entry.out.find("0x80000000"), std::string::npos) << no_entry.out;

  // ZIRORI_TRANSPORT, when no option chooses; the sim commands follow it too.
  struct Setting {
    std::vector<std::string> arguments;
    std::string value;
    std::string transport;  // as the output names it
  };
  // The variable takes a keyword or a module's path. In the last row it says "device" while the
  // option names the module, and the output must name the module: the option goes before the
  // variable.
  const Setting settings[] = {
      {{"--json", "counters"}, "sim", "sim"},
      {{"--json", "counters"}, module, module},
      {{"--json", "--transport", module, "counters"}, "device", module},
  };
  for (const Setting& s : settings) {
    platform::SetEnvironmentValue("ZIRORI_TRANSPORT", s.value);
    const ToolRun run = Tool(s.arguments);
    EXPECT_EQ(run.status, 0) << s.value << ": " << run.err;
    EXPECT_EQ(run.json()["transport"], s.transport) << s.value;
    EXPECT_EQ(run.json()["counters"]["a"], 312) << s.value;
  }
  platform::SetEnvironmentValue("ZIRORI_TRANSPORT", host::TransportPath("noentry"));
  const ToolRun not_the_sim = Tool({"sim", "show"});
  EXPECT_EQ(not_the_sim.status, 1);
  EXPECT_NE(not_the_sim.err.find("is no simulated printer"), std::string::npos) << not_the_sim.err;
  platform::SetEnvironmentValue("ZIRORI_TRANSPORT", FilePath("missing.so"));
  const ToolRun refused = Tool({"--json", "status"});
  // Unset before the checks, so no later run of this process inherits the refused value.
  platform::UnsetEnvironmentValue("ZIRORI_TRANSPORT");
  EXPECT_EQ(refused.status, 1);
  // A transport that cannot be used is an error and not a reason to fall back on another one, so
  // there is no output. The exit status is 1 here, whereas a missing file given with --transport
  // counts as a usage error with status 2.
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "zirori: error: ZIRORI_TRANSPORT=" + FilePath("missing.so") +
                             " is refused: device, sim or the path of a transport module file is needed (" +
                             FilePath("missing.so") + ": No such file or directory)\n");
#ifdef _WIN32
  // No USB exists under Wine: the USB port's printer is looked for and not found.
  const ToolRun device = Tool({"--device", "status"});
  EXPECT_EQ(device.status, 1);
  EXPECT_NE(device.err.find("USB001: no USB printer found: none of the 0 USB printer interfaces of this system is on "
                            "the port USB001"),
            std::string::npos)
      << device.err;
#endif
}

TEST_F(ToolTest, UsageErrorsSayWhatIsWrongAndWhereToLook) {
  const std::string empty = Upload("empty.bin", "");
  struct Case {
    std::vector<std::string> arguments;
    const char* said;
    const char* help;  // the help that the line points at
  };
  // An unknown command or a bad global option points at the general help, a bad argument of a
  // command at that command's own help. An empty --port stays a global matter even after the
  // command's name, but two ports for a command that takes one point at the command.
  const Case cases[] = {
      {{"--sim", "statsu"}, "unknown command \"statsu\"; did you mean \"status\"?", "(see zirori --help)"},
      {{"--sim", "uplod-firmware", "x"}, "did you mean \"upload-firmware\"?", "(see zirori --help)"},
      {{"help", "wach"}, "unknown command \"wach\"; did you mean \"watch\"?", "(see zirori --help)"},
      {{"--sim", "sim", "shwo"}, "unknown command", "(see zirori sim --help)"},
      {{"--sim", "clear-counter"}, "missing COUNTER (A, B or M)", "(see zirori clear-counter --help)"},
      {{"--sim", "clear-counter", "Q"}, "the counter must be A, B or M, not \"Q\"", "(see zirori clear-counter --help)"},
      {{"--sim", "set-counter-p", "0x10"}, "a whole number from 0 to 99999999 is wanted, not \"0x10\"",
       "(see zirori set-counter-p --help)"},
      {{"--sim", "watch", "-i", "nan"}, "a number of seconds from 0.01 to 3600 is wanted, not \"nan\"",
       "(see zirori watch --help)"},
      {{"--sim", "upload-color-table", empty}, "is empty: there is nothing to upload",
       "(see zirori upload-color-table --help)"},
      {{"--sim", "upload-firmware", folder_}, "is a folder, not a file", "(see zirori upload-firmware --help)"},
      {{"--sim", "status", "--port", ""}, "the port name \"\" must be 1 to 19 printable ASCII characters",
       "(see zirori --help)"},
      {{"--sim", "--port", "A-PORT-NAME-OF-TWENTY", "status"},
       "the port name \"A-PORT-NAME-OF-TWENTY\" is 21 characters, more than the 19 a port name may have", "(see zirori --help)"},
#ifndef _WIN32
      // A long name is pointed at the device transport's port map, with the line that names it.
      {{"--sim", "--port", "/dev/serial/by-id/usb-Printer_Co_X1-if00", "status"},
       "--port: the port name \"/dev/serial/by-id/usb-Printer_Co_X1-if00\" is 40 characters, more than the 19 a port "
       "name may have: give the printer a short name in the port map file (ZIRORI_PORTS, default "
       "/etc/zirori/ports.conf), a line such as \"PRINTER1 /dev/serial/by-id/usb-Printer_Co_X1-if00\" (see",
       "(see zirori --help)"},
      {{"--sim", "--port", "IP_printer-backoffice.example.lan", "status"},
       "a line such as \"PRINTER1 tcp://printer-backoffice.example.lan:9100\" (see", "(see zirori --help)"},
      {{"--sim", "--port", "IP_[fd00::20]:9101#second-floor", "status"},
       "a line such as \"PRINTER1 tcp://[fd00::20]:9101#second-floor\" (see", "(see zirori --help)"},
      {{"--sim", "--port", "A-PORT-NAME-OF-TWENTY", "status"}, "(ZIRORI_PORTS, default /etc/zirori/ports.conf) (see",
       "(see zirori --help)"},
#endif
      {{"--sim", "--device", "status"}, "--sim and --device cannot be used together", "(see zirori --help)"},
      {{"--device", "--transport", host::TransportPath("sim"), "status"},
       "--device and --transport cannot be used together", "(see zirori --help)"},
      {{"--sim", "--transport", FilePath("none.dll"), "status"}, "No such file or directory", "(see zirori --help)"},
      {{"--sim", "--port", "A", "--port", "B", "counters"}, "this command uses one port",
       "(see zirori counters --help)"},
      {{"--sim", "--transport", host::TransportPath("sim"), "status"}, "--sim and --transport cannot be used together",
       "(see zirori --help)"},
      {{"--sim", "raw", "X", "--payload", "a", "--payload-hex", "41"},
       "raw: --payload and --payload-hex cannot be used together", "(see zirori raw --help)"},
      {{"--sim", "watch", "--interval"}, "watch: --interval needs one value", "(see zirori watch --help)"},
#ifndef _WIN32
      // The system's reason, not "no such file".
      {{"--sim", "upload-firmware", empty + "/inside"}, "Not a directory", "(see zirori upload-firmware --help)"},
#endif
  };
  for (const Case& c : cases) {
    const ToolRun run = Tool(c.arguments);
    EXPECT_EQ(run.status, 2) << c.said;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    // The newline is part of the text searched for, so the pointer to the help has to be the end
    // of its line.
    EXPECT_NE(run.err.find(std::string(c.help) + "\n"), std::string::npos) << run.err;
    // The word must appear in none of these messages. An absent argument is reported in the form
    // "missing COUNTER (A, B or M)", which also says what is accepted.
    EXPECT_EQ(run.err.find("required"), std::string::npos) << run.err;
  }
}

TEST_F(ToolTest, UploadsReadTheWholeFileOrStandardInputAndAFailureHasNoRate) {
  const std::string table = Upload("table.bin", "123456789");
#ifndef _WIN32
  // The file's size in its metadata says nothing: 0 for this one.
  const Json special = Sim({"upload-color-table", "/proc/self/status"});
  // The content of this file differs from process to process, so no exact size can be expected.
  // The next check instead compares what the tool says it sent with what the simulated printer
  // received.
  EXPECT_GT(special["size"].get<int>(), 0);
  EXPECT_EQ(PortValue("USB001", "/color_table/size"), special["size"]);
  // "-" reads standard input.
  platform::ChildProcess shell;
  // Both paths are passed to the shell as $0 and $1 and are quoted in the script, so a folder with
  // a space in its name does no harm. With exec the tool takes the shell's place, and Wait returns
  // the tool's own exit status.
  ASSERT_TRUE(shell.Start("/bin/sh", {"-c", "exec \"$0\" --sim --json upload-color-table - < \"$1\"", ToolPath(), table},
                          FilePath("stdin.out"), FilePath("stdin.err")));
  EXPECT_EQ(shell.Wait(), 0) << ReadText(FilePath("stdin.err"));
  EXPECT_EQ(Json::parse(ReadText(FilePath("stdin.out")))["file"], "-");
  EXPECT_EQ(Json::parse(ReadText(FilePath("stdin.out")))["size"], 9);
  EXPECT_EQ(PortValue("USB001", "/color_table/checksum"), "CBF43926");
#endif
  // An empty version block is a block of its own.
  EXPECT_EQ(Sim({"upload-color-version", Upload("empty.bin", "")})["result"], 1);

  EditPort("USB001", {{"faults", {{"offline", true}}}});
  for (const bool json : {false, true}) {
    std::vector<std::string> arguments = {"--sim", "upload-color-table", table};
    if (json) arguments.insert(arguments.begin(), "--json");
    const ToolRun failed = Tool(arguments);
    EXPECT_EQ(failed.status, 1);
    if (json) {
      // The members must be absent and not 0: a rate of 0 would look like a measurement. The size
      // stays in the output, because the file was read before the sending failed.
      EXPECT_FALSE(failed.json().contains("seconds")) << failed.out;
      EXPECT_FALSE(failed.json().contains("bytes_per_second")) << failed.out;
      EXPECT_EQ(failed.json()["size"], 9);
    } else {
      EXPECT_EQ(failed.out.find("time"), std::string::npos) << failed.out;
      EXPECT_EQ(failed.out.find("throughput"), std::string::npos) << failed.out;
      EXPECT_NE(failed.out.find("(failed: the data were not sent)"), std::string::npos) << failed.out;
    }
  }
}

#ifndef _WIN32
TEST_F(ToolTest, AnOutputThatCannotBeWrittenIsAFailure) {
  const std::vector<std::string> cases[] = {
      {"--sim", "report"}, {"--sim", "--json", "report"}, {"--sim", "status"}, {"--sim", "--json", "counters"},
      {"--sim", "sim", "show"}, {"--sim", "watch", "--count", "1"}, {"--help"}, {"help", "watch"},
  };
  for (const auto& arguments : cases) {
    platform::ChildProcess child;
    std::string shown;
    for (const std::string& a : arguments) shown += " " + a;
    // Linux offers /dev/full as a device on which every write fails for lack of space, so the
    // failure can be had without filling a disk.
    ASSERT_TRUE(child.Start(ToolPath(), arguments, "/dev/full", FilePath("full.err")));
    EXPECT_EQ(child.Wait(), 1) << shown;
    const std::string err = ReadText(FilePath("full.err"));
    // The whole text is compared, so a command with many lines of output must still report the
    // failed writing once and add nothing else.
    EXPECT_EQ(err, "zirori: error: cannot write the output: No space left on device\n") << shown;
  }
}
#endif

TEST_F(ToolTest, AStateTheLibraryDoesNotKnowIsNoFailedExchange) {
  // The simulator sends this number like any other state, so the exchange itself succeeds and only
  // the decoding has no entry for it.
  EditPort("USB001", {{"status", 4242}});
  const ToolRun run = Tool({"--sim", "status"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the printer answered a state the library does not know: \"4242\""), std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("failed"), std::string::npos) << run.err;
  EXPECT_EQ(Lines(run.err), 1u) << run.err;
  const ToolRun json = Tool({"--sim", "--json", "status"});
  // Code and class are the same as after a failed exchange. Only the reason tells the two apart,
  // which is why it must contain the number the printer sent.
  EXPECT_EQ(json.json()["status"]["code"], StatusInvalid);
  EXPECT_EQ(json.json()["status"]["class"], "invalid");
  EXPECT_NE(json.json()["failures"][0]["reason"].get<std::string>().find("4242"), std::string::npos);
  // A failed exchange stays a failure.
  EditPort("USB001", {{"faults", {{"offline", true}}}});
  const ToolRun offline = Tool({"--sim", "status"});
  EXPECT_NE(offline.err.find("the status query failed"), std::string::npos) << offline.err;
}

TEST_F(ToolTest, TextIsShownAsUtf8WithControlsAndInvalidBytesEscaped) {
  // The literal is split before the 1 because a hex escape in C++ takes in every hex digit that
  // follows, so \xAC1 would be read as one escape. The serial number is given as hex because its
  // bytes e9 c3 are not valid UTF-8, which a JSON string has to be.
  EditPort("USB001", {{"texts", {{"FVER", "ZR-\xC3\x9C\xE2\x82\xAC" "1\x01\\"}, {"SERIAL_NUMBER", {{"hex", "5a52e9c3"}}}}}});
  const ToolRun text = Tool({"--sim", "report"});
  EXPECT_EQ(text.status, 0) << text.err;
  // The two characters beyond ASCII stay as they are, and the control byte becomes \x01. The
  // backslash is escaped as well, to \x5C, so a backslash in the output always starts an escape.
  EXPECT_NE(text.out.find("ZR-\xC3\x9C\xE2\x82\xAC" "1\\x01\\x5C\n"), std::string::npos) << text.out;
  // The byte e9 announces a sequence of three bytes, but c3 cannot continue it, and c3 itself has
  // nothing after it. Both are therefore shown as escapes.
  EXPECT_NE(text.out.find("ZR\\xE9\\xC3\n"), std::string::npos) << text.out;
  // JSON holds the text as it is.
  EXPECT_EQ(Sim({"report"})["identity"]["firmware_version"], "ZR-\xC3\x9C\xE2\x82\xAC" "1\x01\\");
}

TEST_F(ToolTest, SimCommandsShowResetAndSetAPortsState) {
  const ToolRun set = Tool({"sim", "set", "faults.offline=true"});
  EXPECT_EQ(set.status, 0) << set.err;
  // The sim commands print the port's state as JSON without being asked by --json.
  EXPECT_EQ(Json::parse(set.out)["faults"]["offline"], true);
  EXPECT_EQ(Tool({"--sim", "status"}).status, 1);
  const ToolRun shown = Tool({"sim", "show"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(Json::parse(shown.out)["faults"]["offline"], true);
  EXPECT_EQ(Tool({"sim", "reset"}).status, 0);
  EXPECT_EQ(Sim({"status"})["status"]["code"], 0x00010001);

  // --port picks the port; the others stay as they are.
  EXPECT_EQ(Tool({"--port", "USB002", "sim", "set", "numbers.CA=5"}).status, 0);
  EXPECT_EQ(Sim({"--port", "USB002", "counters"})["counters"]["a"], 5);
  EXPECT_EQ(Sim({"counters"})["counters"]["a"], 312);
  // Values are checked as in a loaded file; the line says why.
  for (const char* refused : {"numbers.CA=x", "faults.nosuch=1", "status=-"}) {
    const ToolRun run = Tool({"sim", "set", refused});
    EXPECT_EQ(run.status, 1) << refused;
    EXPECT_EQ(run.out, "") << refused;
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
  }
  EXPECT_EQ(Sim({"--port", "USB002", "counters"})["counters"]["a"], 5);
  // Firmware-update mode has a way out: a complete firmware image.
  Sim({"firmware-mode"});
  EXPECT_EQ(Sim({"status"})["status"]["state"], "FU1");
  Sim({"upload-firmware", Upload("image.bin", "IMAGE")});
  // A complete upload of just 5 bytes ends the firmware-update mode and brings the state back to
  // 0. The port could not be used for plain states in the rest of a test without it or a reset.
  EXPECT_EQ(Sim({"status"})["status"]["state"], "0");
  // A transport without the simulator's control says so.
  const ToolRun other = Tool({"--transport", host::TransportPath("noentry"), "sim", "show"});
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("no simulated printer"), std::string::npos) << other.err;
}

#ifndef _WIN32
TEST_F(ToolTest, WhatTheTransportCouldNotKeepIsSaidOnce) {
  // Lets the simulator create the state file, so that there is one whose permissions can be taken
  // away.
  Sim({"status"});
  std::filesystem::permissions(state_, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
  const ToolRun report = Tool({"--sim", "report"});
  // The owner's right to write is given back before the checks, so a failing check does not leave
  // a file that nothing can update.
  std::filesystem::permissions(state_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(report.status, 0) << report.err;
  // The report makes many exchanges, and none of them can be kept, yet one note is enough. The
  // values were still read, so the exit status stays 0.
  EXPECT_EQ(Lines(report.err), 1u) << report.err;
  EXPECT_EQ(report.err.rfind("zirori: note: ", 0), 0u) << report.err;
  EXPECT_NE(report.err.find("not kept"), std::string::npos) << report.err;
}
#endif

TEST_F(ToolTest, WatchPrintsAChangeOfTheFailureReason) {
  platform::ChildProcess watch;
  // 8 s of polls: time enough for the three changes below on a slow machine.
  ASSERT_TRUE(StartTool(&watch, {"--sim", "--json", "watch", "--interval", "0.02", "--count", "400"}, "watch"));
  const std::string out = FilePath("watch.out");
  // The fault may be set only after the first line is out. Otherwise the watch could meet the
  // fault on its first poll, and the change from good to offline would be lost.
  ASSERT_TRUE(WaitForLines(out, 1));
  EXPECT_EQ(Tool({"sim", "set", "faults.offline=true"}).status, 0);
  ASSERT_TRUE(WaitForLines(out, 2)) << ReadText(out);
  // The second fault is set while the first still holds, and only then is the first lifted. In the
  // other order a poll in between could succeed and print a fourth line.
  EXPECT_EQ(Tool({"sim", "set", "faults.malformed=true"}).status, 0);
  EXPECT_EQ(Tool({"sim", "set", "faults.offline=false"}).status, 0);
  ASSERT_TRUE(WaitForLines(out, 3)) << ReadText(out);
  EXPECT_EQ(watch.Wait(), 1);
  std::vector<Json> lines;
  std::string content = ReadText(out);
  // Takes the text up to each newline and goes on behind it. A rest without a newline would be
  // left out, which agrees with how Lines counts.
  for (std::size_t start = 0, end; (end = content.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(Json::parse(content.substr(start, end - start)));
  }
  ASSERT_EQ(lines.size(), 3u) << content;
  EXPECT_EQ(lines[0]["status"]["code"], 0x00010001);
  EXPECT_EQ(lines[1]["status"]["code"], StatusInvalid);
  EXPECT_NE(lines[1]["reason"].get<std::string>().find("offline"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2]["status"]["code"], StatusInvalid);
  EXPECT_NE(lines[2]["reason"].get<std::string>().find("malformed"), std::string::npos) << lines[2];
  for (const Json& line : lines) EXPECT_EQ(line["port"], "USB001");
}

TEST_F(ToolTest, TheReportPrintsEachValueAsItArrives) {
  // Each exchange takes 100 ms: the report takes seconds, and its first lines are out long before.
  EditPort("USB001", {{"faults", {{"delay_ms", 100}, {"timeout_ms", 10000}}}});
  platform::ChildProcess report;
  ASSERT_TRUE(StartTool(&report, {"--sim", "report"}, "report"));
  const std::string out = FilePath("report.out");
  ASSERT_TRUE(WaitForLines(out, 6));
  std::string early;
  // The output must be read before Wait. Afterwards the report is complete, and nothing would show
  // that its first lines came early.
  ASSERT_TRUE(ReadShared(out, &early));
  EXPECT_EQ(report.Wait(), 0) << ReadText(FilePath("report.err"));
  const std::string whole = ReadText(out);
  EXPECT_NE(early.find("Status"), std::string::npos) << early;
  EXPECT_EQ(early.find("checksum (600)"), std::string::npos) << "nothing was out before the end: " << early;
  // Shows that the text searched for really occurs in a finished report. Without this, a changed
  // label would let the check above pass for the wrong reason.
  EXPECT_NE(whole.find("checksum (600)"), std::string::npos) << whole;
}

#ifndef _WIN32
// The tool started directly, for signals.
pid_t Spawn(const std::vector<std::string>& arguments, const std::string& out, const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string program = ToolPath();
  // The array holds plain pointers into program and arguments, so both must live until posix_spawn
  // has returned. The casts only satisfy its signature; the strings are not changed.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // SIGINT and SIGTERM at their defaults and none blocked, as for a job in
  // the foreground of a shell: a test run started in the background
  // inherits SIGINT ignored, and the tool keeps what it inherits.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // The two signal sets above take effect only through these flags; without them posix_spawn
  // ignores the sets.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // posix_spawn returns an error number and not -1, and after a failure the content of pid is not
  // specified. It is therefore set to -1, which the caller checks for.
  if (posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for the end of `pid`, at most `bound`; after that kills it and
// returns false, so that a child that ignores its signal fails the test
// instead of hanging it.
bool WaitForEnd(pid_t pid, int* status, std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    // With WNOHANG the call returns 0 while the child still runs, the pid once it has ended, and
    // -1 on an error. After an error status is not filled in, so a caller may use it only when the
    // function returned true.
    const pid_t ended = waitpid(pid, status, WNOHANG);
    if (ended == pid) return true;
    if (ended < 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  // SIGKILL cannot be caught or ignored, so this wait without a bound comes to an end. It also
  // collects the child, which would otherwise stay behind as a zombie.
  waitpid(pid, status, 0);
  return false;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(ToolTest, AnUploadShowsItsProgressOnATerminalOnly) {
  // Each of the upload's exchanges takes 200 ms: long enough for the progress line.
  EditPort("USB001", {{"faults", {{"delay_ms", 200}, {"timeout_ms", 10000}}}});
  const std::string image = Upload("image.bin", std::string(300000, 'x'));
  // Tool sends standard error to a file, so even a slow upload must leave it empty. This is the
  // counterpart of the run on a terminal below.
  const ToolRun piped = Tool({"--sim", "upload-firmware", image});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");

  int terminal = -1;
  // The child gets a new terminal as its standard input, output and error. What it writes to the
  // last two therefore arrives mixed in one stream, in the order it was written.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string program = ToolPath();
    execl(program.c_str(), program.c_str(), "--sim", "upload-firmware", image.c_str(), static_cast<char*>(nullptr));
    // Reached only if the program could not be started. _exit ends the copied process at once, so
    // it neither goes on with the tests nor writes out buffers copied from the parent.
    _exit(127);
  }
  std::string shown;
  char buffer[4096];
  // On Linux, reading from a terminal whose other side is closed fails with an error instead of
  // returning 0, so the loop ends on either. It runs before waitpid because a child facing a full
  // terminal buffer would block and never end.
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(n));
  close(terminal);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  EXPECT_NE(shown.find("\rupload-firmware: sending 300000 bytes, "), std::string::npos) << shown;
  // The line is cleared before the result.
  EXPECT_LT(shown.rfind("\r\033[K"), shown.find("result")) << shown;
}

TEST_F(ToolTest, CtrlCEndsAWatchAtOnceEvenDuringASlowExchange) {
  Sim({"status"});  // the file exists, complete
  // The reply would take 20 s and the timeout is longer still, so the signal arrives while the
  // exchange is waiting and neither of the two can end the watch in time.
  EditPort("USB001", {{"faults", {{"delay_ms", 20000}, {"timeout_ms", 30000}}}});
  const pid_t pid = Spawn({"--sim", "watch"}, FilePath("watch.out"), FilePath("watch.err"));
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // well into the first exchange
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(pid, SIGINT), 0);
  int status = 0;
  // The bound is longer than the 20 s exchange. A watch that only ends after its exchange is still
  // collected here and then fails the 2 s check, which tells it apart from one that ignores the
  // signal.
  ASSERT_TRUE(WaitForEnd(pid, &status, std::chrono::seconds(30))) << "SIGINT did not end the watch";
  EXPECT_LT(SecondsSince(start), 2.0);
  // Ended by the signal, as the shell expects (it shows 130).
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  // The state file is whole, and the next process uses it.
  EXPECT_EQ(PortValue("USB001", "/faults/delay_ms"), 20000);
  EditPort("USB001", {{"faults", {{"delay_ms", 0}}}});
  EXPECT_EQ(Sim({"status"})["status"]["code"], 0x00010001);
}

TEST_F(ToolTest, WatchEndsWhenItsOutputPipeCloses) {
  // The status never changes, so the watch writes nothing after its first
  // line: it sees the pipe close while it waits.
  platform::ChildProcess shell;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(shell.Start("/bin/sh", {"-c", "\"$0\" --sim watch --interval 0.05 --count 600 | head -n 1", ToolPath()},
                          FilePath("pipe.out"), FilePath("pipe.err")));
  // The shell's exit status is that of head, the last command of the pipe, so it says nothing
  // about the watch. What counts for the watch are the time and the empty error file.
  EXPECT_EQ(shell.Wait(), 0);
  // All 600 polls at 0.05 s would take at least 30 s, so ending within 10 s shows that the watch
  // noticed the closed pipe.
  EXPECT_LT(SecondsSince(start), 10.0);
  EXPECT_EQ(Lines(ReadText(FilePath("pipe.out"))), 1u);
  EXPECT_EQ(ReadText(FilePath("pipe.err")), "");
}
#endif

TEST_F(ToolTest, ManyProcessesUpdatingOneStateFileLoseNothing) {
  constexpr int kProcesses = 8;
  constexpr int kIterations = 25;
  // Every exchange writes the file through fsync under one lock, so the run
  // grows with the disk's load (2 s idle, 48 s beside other writers) and one
  // waiter may pass the lock's default bound of 30 s. The test is about lost
  // updates, not that bound: its workers wait up to 10 minutes.
  struct LockBound {
    // The workers take over the environment when they start, so the bound has to be set before the
    // loop that starts them. The destructor takes it back even when an ASSERT leaves the test
    // early.
    LockBound() { platform::SetEnvironmentValue(ZIRORI_SIM_LOCK_TIMEOUT_VARIABLE, "600000"); }
    ~LockBound() { platform::UnsetEnvironmentValue(ZIRORI_SIM_LOCK_TIMEOUT_VARIABLE); }
  } lock_bound;
  std::vector<platform::ChildProcess> workers(kProcesses);
  for (int i = 0; i < kProcesses; ++i) {
    const std::string id = std::to_string(i);
    // Every worker gets a port of its own, W0 to W7, and all of them also use SHARED. An update
    // lost between processes would show in the count of the shared port.
    ASSERT_TRUE(workers[i].Start(host::TreePath(std::string("tests/helpers/sim_worker") + platform::kExecutableSuffix),
                                 {host::TransportPath("sim"),
                                  host::LibraryPath(), "W" + id, "SHARED",
                                  std::to_string(kIterations)},
                                 FilePath("out" + id), FilePath("err" + id)));
  }
  // Meanwhile the file is always whole: the old state or the new one.
  int reads = 0;
  for (int i = 0; i < 200; ++i) {
    std::string content;
    if (ReadShared(state_, &content)) {
      ++reads;
      // With these arguments the parser throws nothing and returns a discarded value for invalid
      // text, so a torn file is reported together with its content.
      ASSERT_FALSE(Json::parse(content, nullptr, false).is_discarded()) << "a torn state file: " << content;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (int i = 0; i < kProcesses; ++i) {
    EXPECT_EQ(workers[i].Wait(), 0) << ReadText(FilePath("err" + std::to_string(i)));
  }
  // The loop skips reads that fail, for example before the file exists. This makes sure that at
  // least one read really was checked.
  EXPECT_GT(reads, 0);
  // Every exchange of every process is counted; every port kept its last value.
  EXPECT_EQ(PortValue("SHARED", "/exchanges"), kProcesses * kIterations);
  for (int i = 0; i < kProcesses; ++i) {
    const std::string port = "W" + std::to_string(i);
    // Each worker's last value is its number of iterations, 25. Its own port counts two exchanges
    // per iteration, which makes 50, while the shared port counts one from each worker, 8 times 25
    // or 200 in all.
    EXPECT_EQ(PortValue(port, "/numbers/CP"), kIterations) << port;
    EXPECT_EQ(PortValue(port, "/exchanges"), 2 * kIterations) << port;
  }
  EXPECT_FALSE(Exists(state_ + ".tmp"));
}

#ifdef _WIN32
// zirori ports under Wine: the port map's entries and its malformed line,
// the COM ports by their port names, and no USB printer interface (Wine
// enumerates none).
TEST_F(ToolTest, PortsListsThePortMapAndTheComPorts) {
  WriteText(FilePath("ports.conf"),
            "# NAME ENDPOINT\n"
            "FRONT  USB001\n"
            "LAB    tcp://127.0.0.1:9100\n"
            "BROKEN\n"
            "SER    com7\n"
            "TAGS   usb:0AAA:0bbb:S2\n");
  platform::SetEnvironmentValue(ZIRORI_DEVICE_PORTS_VARIABLE, FilePath("ports.conf"));
  const ToolRun text = Tool({"ports"});
  const ToolRun json = Tool({"--json", "ports"});
  platform::UnsetEnvironmentValue(ZIRORI_DEVICE_PORTS_VARIABLE);
  const std::string broken = FilePath("ports.conf") +
                             " line 4 is malformed: the name BROKEN has no endpoint (a device path, tcp://HOST:PORT "
                             "or usb:VVVV:PPPP[:SERIAL])";
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, "zirori: error: " + broken + "\n");
  EXPECT_EQ(text.out.rfind("USB printers: none\nCOM ports", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("  line 4 is malformed: the name BROKEN has no endpoint"), std::string::npos) << text.out;

  EXPECT_EQ(json.status, 1);
  const Json document = json.json();
  EXPECT_EQ(document["usb"], Json::array());
  // The COM ports depend on the system, so the list may be empty and only the form of each name is
  // checked: COM7 passes, while COM07 and COM do not.
  for (const Json& port : document["serial"]) {
    const std::string name = port["names"][0];
    EXPECT_EQ(port["node"], name);
    EXPECT_TRUE(name.size() > 3 && name.compare(0, 3, "COM") == 0 && name[3] != '0' &&
                name.find_first_not_of("0123456789", 3) == std::string::npos)
        << name;
  }
  const Json& map = document["port_map"];
  EXPECT_EQ(map["file"], FilePath("ports.conf"));
  EXPECT_EQ(map["found"], true);
  std::vector<std::pair<std::string, std::string>> entries;
  for (const Json& entry : map["entries"]) entries.emplace_back(entry["name"], entry["endpoint"]);
  // The entries come in the order of the file and in a normal form: com7 becomes the device path
  // of COM7, and the hex digits of 0AAA become lower case, while the serial S2 is kept as written.
  // The malformed line is left out without costing the entries after it.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"FRONT", "USB001"}, {"LAB", "tcp://127.0.0.1:9100"}, {"SER", "\\\\.\\COM7"}, {"TAGS", "usb:0aaa:0bbb:S2"}};
  EXPECT_EQ(entries, expected);
  ASSERT_EQ(map["malformed"].size(), 1u);
  EXPECT_EQ(map["malformed"][0]["line"], 4);
  EXPECT_EQ(map["malformed"][0]["name"], "BROKEN");
  ASSERT_EQ(document["failures"].size(), 1u);
  // The JSON output gives the same sentence as standard error, so a script gets the file, the line
  // and the cause without reading the error text.
  EXPECT_EQ(document["failures"][0]["reason"], broken);
}
#endif

}  // namespace
}  // namespace zirori::e2e
