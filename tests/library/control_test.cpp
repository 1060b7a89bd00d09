// Maintenance and mode commands: their pieces, results and refusals.
#include <functional>

#include "support/harness.h"

namespace zirori::test {
namespace {

using WriteCall = std::function<int32_t(const host::Api&, PortHandle)>;

// Fn is the type of the function pointer that Api holds: api.*fn reads the entry from the table
// given at call time, and the second parentheses call it.
template <typename Fn>
WriteCall Bare(Fn host::Api::*fn) {
  return [fn](const host::Api& api, PortHandle port) { return (api.*fn)(port); };
}

template <typename Fn>
WriteCall With(Fn host::Api::*fn, int32_t value) {
  return [fn, value](const host::Api& api, PortHandle port) { return (api.*fn)(port, value); };
}

// The name is padded to 24 bytes, then 8 digits give the length of the data that follows: 00000004
// for C, A, CR and NUL.
const ByteString kClear = "\x1bPMNT_WTCOUNTER_CLEAR   00000004";

// One command and the pieces it must send, in order; a piece is one write to the transport.
struct Command {
  const char* name;
  WriteCall call;
  std::vector<ByteString> pieces;
  int32_t first_failed;  // result when the first piece fails
};

// A value travels as a second piece of 8 zero-padded decimal digits: 1234 becomes 00001234,
// matching the 00000008 that ends the first piece. The counter clear commands keep their data in
// the same piece as the header, with an explicit length of 4, because a plain literal would lose
// the final NUL.
std::vector<Command> Commands() {
  return {
      {"SetClearCounterA", Bare(&host::Api::SetClearCounterA), {kClear + ByteString("CA\r\0", 4)}, 0},
      {"SetClearCounterB", Bare(&host::Api::SetClearCounterB), {kClear + ByteString("CB\r\0", 4)}, 0},
      {"SetClearCounterM", Bare(&host::Api::SetClearCounterM), {kClear + ByteString("CM\r\0", 4)}, 0},
      {"SetFirmwUpdateMode", Bare(&host::Api::SetFirmwUpdateMode), {"\x1bPFW_UPDFLASH_REWRITE   " + ByteString(8, ' ')}, 0},
      {"SetColorDataClear", Bare(&host::Api::SetColorDataClear), {"\x1bPTBL_CL                00000000"}, 0},
      {"SetCounterP(0)", With(&host::Api::SetCounterP, 0), {"\x1bPMNT_WTCOUNTERP_SET    00000008", "00000000"}, 0},
      {"SetCounterP(8)", With(&host::Api::SetCounterP, 8), {"\x1bPMNT_WTCOUNTERP_SET    00000008", "00000008"}, 0},
      {"SetCounterP(1234)", With(&host::Api::SetCounterP, 1234), {"\x1bPMNT_WTCOUNTERP_SET    00000008", "00001234"}, 0},
      {"SetCounterP(4096)", With(&host::Api::SetCounterP, 4096), {"\x1bPMNT_WTCOUNTERP_SET    00000008", "00004096"}, 0},
      {"SetCutterMode(2)", With(&host::Api::SetCutterMode, 2), {"\x1bPCNTRL CUTTER          00000008", "00000002"}, -1},
      {"SetRetentionMode(1)", With(&host::Api::SetRetentionMode, 1), {"\x1bPCNTRL RETENTION       00000008", "00000001"}, -1},
      {"SetRetentionMode(99999999)", With(&host::Api::SetRetentionMode, 99999999),
       {"\x1bPCNTRL RETENTION       00000008", "99999999"}, -1},
  };
}

class ControlTest : public LibraryTest {};

TEST_F(ControlTest, EachCommandSendsItsPiecesAndPassesTheLastFlagOn) {
  for (const Command& c : Commands()) {
    transport().Reset();
    // Starting at 1 queues one success fewer than there are pieces, so 7 answers the last: a
    // two-piece command gets 1 then 7, a one-piece command just 7.
    for (std::size_t i = 1; i < c.pieces.size(); ++i) transport().Queue(1, nullptr, 0, 0);
    transport().Queue(7, nullptr, 0, 0);
    EXPECT_EQ(c.call(api(), port_), 7) << c.name << ": a flag of 7 stays 7";
    const auto calls = transport().Calls();
    ASSERT_EQ(calls.size(), c.pieces.size()) << c.name;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].code, 0x00220038u) << c.name;
      EXPECT_EQ(Sent(calls[i]), c.pieces[i]) << c.name << " piece " << i;
      EXPECT_FALSE(calls[i].reply_buffer_given) << c.name;
    }
  }
}

// For the cutter and retention commands the result tells the two failures apart: -1 when the first
// piece fails, 0 when the value piece does. SetCounterP gives 0 for both.
TEST_F(ControlTest, AFailedPieceEndsTheCommand) {
  for (const Command& c : Commands()) {
    transport().Reset();
    transport().QueueFailure();
    EXPECT_EQ(c.call(api(), port_), c.first_failed) << c.name << " with its first piece failed";
    EXPECT_EQ(transport().CallCount(), 1u) << c.name << ": nothing after a failed piece";
    if (c.pieces.size() < 2) continue;
    transport().Reset();
    transport().Queue(1, nullptr, 0, 0);
    transport().QueueFailure();
    EXPECT_EQ(c.call(api(), port_), 0) << c.name << " with its value piece failed";
  }
}

// Values from 0 to 99999999 fit the 8-digit field; -1 and 100000000 lie just outside it. The
// refusal has to come before the first piece goes out, or a header would be sent without its
// value.
TEST_F(ControlTest, ValuesWithoutEightDigitsSendNothing) {
  struct Case {
    const char* name;
    int32_t (*call)(const host::Api&, PortHandle, int32_t);
    int32_t refused;
  } const cases[] = {
      {"SetCounterP", [](const host::Api& a, PortHandle p, int32_t v) { return a.SetCounterP(p, v); }, 0},
      {"SetCutterMode", [](const host::Api& a, PortHandle p, int32_t v) { return a.SetCutterMode(p, v); }, -1},
      {"SetRetentionMode", [](const host::Api& a, PortHandle p, int32_t v) { return a.SetRetentionMode(p, v); }, -1},
  };
  for (const Case& c : cases) {
    for (const int32_t value : {-1, 100000000, INT32_MIN, INT32_MAX}) {
      EXPECT_EQ(c.call(api(), port_, value), c.refused) << c.name << "(" << value << ")";
    }
  }
  EXPECT_EQ(transport().CallCount(), 0u);
}

TEST_F(ControlTest, UnregisteredHandlesReportEachCommandsFailure) {
  for (const Command& c : Commands()) {
    // A handle that is not registered fails as if the first piece had failed, so first_failed
    // serves here too.
    EXPECT_EQ(c.call(api(), port_ + 100), c.first_failed) << c.name;
  }
  EXPECT_EQ(transport().CallCount(), 0u);
}

}  // namespace
}  // namespace zirori::test
