// The command framing of the device transport, call by call: which bytes
// go on the line, where a command takes and lets go of the line, what is
// abandoned, and what fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_framing.h"
#include "wire.h"

namespace zirori::device {
namespace {

// One call's step as text: "<40>" is a span of 40 bytes that opens the line
// and completes the command, "<36" one that opens it, "6>" one that ends it;
// "held:" or "line:" first when the call abandoned a command; "fail" when it failed.
std::string Render(const FramingStep& step) {
  std::string text = step.abandoned == Abandoned::kHeld ? "held:" : step.abandoned == Abandoned::kOnLine ? "line:" : "";
  // The prefix stays in front of a failure, so "line:fail" tells that a command already begun on
  // the line was given up.
  if (!step.ok) return text + "fail";
  for (const LineSpan& span : step.spans) {
    // Comparing addresses finds the first span, so a space goes only between spans.
    if (&span != &step.spans.front()) text += ' ';
    // A span's length is what was held from earlier calls plus what this call adds: a held head of
    // 32 bytes and a value of 8 give "<40>".
    text += (span.opens ? "<" : "") + std::to_string(span.held.size() + span.size) + (span.completes ? ">" : "");
  }
  return text;
}

std::string Head(const char* name, int64_t length) { return wire::CommandHeader(name, length); }
// The first 24 of a head's 32 bytes, without the length field, so that a case can send the length
// as a call of its own or send a bad one.
std::string Name(const char* name) { return Head(name, 0).substr(0, 24); }

// Each entry of steps is the expected result of the call at the same position.
TEST(CommandFramingTest, EachCallSendsWholeCommandsOnOneLineEach) {
  struct Case {
    const char* what;
    std::vector<std::string> calls;
    std::vector<std::string> steps;
  };
  // This head announces 8 bytes, so the command is whole at 40.
  const std::string cutter = Head("PCNTRL CUTTER", 8);
  // A head that announces a payload is held until the first payload byte arrives, so a caller that
  // stops early leaves nothing on the line. In the version upload, 8 + 16 + 8 bytes make the head
  // and give three empty steps; then 7 bytes go out with it as "<39", and the last 9 of the 16
  // announced end the command as "9>". With length 0 the head goes at once as "<32>". A call that
  // fails sends none of its bytes, not even a whole command at its start.
  const Case cases[] = {
      {"a head, then its value", {Head("PMNT_WTCOUNTERP_SET", 8), "00000005"}, {"", "<40>"}},
      {"a counter clear in one piece", {Head("PMNT_WTCOUNTER_CLEAR", 4) + "CA\r" + std::string(1, '\0')}, {"<36>"}},
      {"a command without a payload", {Head("PFW_UPDFLASH_REWRITE", -1)}, {"<32>"}},
      {"an upload", {Name("PFW_UPDFLASH_PROGRAM"), "00000010", "0123456789"}, {"", "", "<42>"}},
      {"an upload's data in pieces", {Name("PFW_UPDFLASH_PROGRAM"), "00000010", "0123", "456789"}, {"", "", "<36", "6>"}},
      {"the version upload in five pieces",
       {std::string("\x1BPTBL_WT"), "Version         ", "00000016", "CT-4.01", std::string(9, '\0')},
       {"", "", "", "<39", "9>"}},
      {"an upload of size 0", {Name("PTBL_WTCTRLD_UPDATE_QN"), "00000000", ""}, {"", "<32>", ""}},
      {"two commands in one call", {cutter + "00000001" + Head("PTBL_CL", 0)}, {"<40> <32>"}},
      {"a command and the start of the next", {cutter + "00000001" + cutter.substr(0, 5), cutter.substr(5)},
       {"<40>", ""}},
      {"a payload that begins with ESC but no head", {Name("PFW_UPDFLASH_PROGRAM"), "00000004", "\x1B\x01\x02\x03"},
       {"", "", "<36>"}},
      {"an upload's data that begins like a head: still its data",
       {Name("PFW_UPDFLASH_PROGRAM"), "00000032", Head("PSTATUS", -1)}, {"", "", "<64>"}},
      {"a head behind a value it cannot be", {Head("PMNT_WTCOUNTERP_SET", 8), Head("PTBL_CL", 0)}, {"", "held:<32>"}},
      {"an empty write", {""}, {""}},
      {"a head abandoned by a new one", {Head("PMNT_WTCOUNTERP_SET", 8), cutter, "00000001"}, {"", "held:", "<40>"}},
      {"a head cut short, then a new one", {cutter.substr(0, 10), cutter, "00000001"}, {"", "held:", "<40>"}},
      {"a payload abandoned by a new head", {Name("PFW_UPDFLASH_PROGRAM"), "00000010", "0123", cutter + "00000002"},
       {"", "", "<36", "line:<40>"}},
      {"bytes without ESC", {"00000008"}, {"fail"}},
      {"a length field that is no number", {Name("PCNTRL CUTTER") + "12ab!?78"}, {"fail"}},
      {"a whole command, then a stray byte: nothing goes", {Head("PTBL_CL", 0) + "x", Head("PTBL_CL", 0)},
       {"fail", "<32>"}},
      {"a payload run past its end", {Name("PFW_UPDFLASH_PROGRAM"), "00000004", "01", "2345"}, {"", "", "<34", "line:fail"}},
      {"a failed call drops its command", {Head("PMNT_WTCOUNTERP_SET", 8) + "0000", "0000x", "0000"},
       {"<36", "line:fail", "fail"}},
      {"a head completed with a bad length field", {Name("PCNTRL CUTTER"), "0000000!"}, {"", "held:fail"}},
  };
  for (const Case& c : cases) {
    // A new object for each case, since the framing carries an unfinished command from call to
    // call.
    CommandFraming framing;
    std::vector<std::string> steps;
    for (const std::string& call : c.calls) {
      // The size is passed along because payloads contain zero bytes. Calls go on after a failure,
      // which shows what state the failure left behind.
      steps.push_back(Render(framing.Write(reinterpret_cast<const unsigned char*>(call.data()), call.size())));
    }
    EXPECT_EQ(steps, c.steps) << c.what;
  }
}

// Takes one object through the three answers in turn: nothing begun, a head still held, and a
// command partly on the line.
TEST(CommandFramingTest, AbandonSaysWhereTheCommandWas) {
  CommandFraming framing;
  EXPECT_EQ(framing.Abandon(), Abandoned::kNone);
  const std::string head = Head("PMNT_WTCOUNTERP_SET", 8);
  framing.Write(reinterpret_cast<const unsigned char*>(head.data()), head.size());
  // The head announces 8 bytes and none has come, so the command is open but the line has seen
  // nothing of it.
  EXPECT_TRUE(framing.Open());
  EXPECT_EQ(framing.Abandon(), Abandoned::kHeld);
  EXPECT_FALSE(framing.Open());
  // Head and half the value in one call: 36 bytes go on the line and 4 of the announced 8 are
  // still owed.
  const std::string begun = head + "0000";
  framing.Write(reinterpret_cast<const unsigned char*>(begun.data()), begun.size());
  EXPECT_TRUE(framing.OnLine());
  EXPECT_EQ(framing.Owed(), 4u);
  EXPECT_EQ(framing.Abandon(), Abandoned::kOnLine);
  // Abandoning also resets the state, so the next command starts afresh.
  EXPECT_FALSE(framing.OnLine());
}

}  // namespace
}  // namespace zirori::device
