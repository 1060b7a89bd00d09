// Port registration, the port name handed to the transport, and unloading.
#include <thread>

#include "support/harness.h"

namespace zirori::test {
namespace {

class RegistryTest : public LibraryTest {
 protected:
  // Every case starts from an empty registry: unloading empties it.
  void SetUp() override {
    // The tests compare absolute handle numbers, which hold only if counting starts again at one.
    // A fatal failure in SetUp keeps the test body from running against old registrations.
    ASSERT_TRUE(Library::Get().Unload());
    Library::Get().Load();
    transport().Reset();
  }
  // The converted name is a temporary that lives until the end of the full expression, so the
  // pointer stays valid for the whole call.
  int32_t Register(const std::string& name) { return api().PortInitialize(Port(name).c_str()); }
};

TEST_F(RegistryTest, HandlesCountFromOneAndRepeatNamesKeepTheirHandle) {
  EXPECT_EQ(Register("COM1"), 1);
  EXPECT_EQ(Register("COM2"), 2);
  EXPECT_EQ(Register("COM1"), 1);
  EXPECT_EQ(Register("COM3"), 3) << "a repeated name must not take a slot";
}

// The expected handles depend on the order of the calls: each new spelling takes the next number,
// and the repeats at the end return the number given earlier.
TEST_F(RegistryTest, NamesCompareExactly) {
  EXPECT_EQ(Register("usb001"), 1);
  EXPECT_EQ(Register("USB001"), 2) << "case matters";
  EXPECT_EQ(Register("USB"), 3) << "a prefix is another name";
  EXPECT_EQ(Register("USB0010"), 4) << "so is a longer name";
  EXPECT_EQ(Register(""), 5) << "the empty name is a name";
  EXPECT_EQ(Register(""), 5);
  EXPECT_EQ(Register("USB"), 3);
}

TEST_F(RegistryTest, TenNamesFitAndAnEleventhIsRefused) {
  // The handle equals i only because SetUp left the registry empty.
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(Register("LPT" + std::to_string(i)), i);
  EXPECT_EQ(Register("LPT11"), -1);
  EXPECT_EQ(Register("LPT7"), 7) << "registered names still resolve when full";
  // Asked a second time, to show that the first refusal did not store the name.
  EXPECT_EQ(Register("LPT11"), -1);
}

// A slot holds 19 code units and a terminator, so a name of 20 units is the shortest that is
// refused.
TEST_F(RegistryTest, NamesThatDoNotFitASlotAreRefusedNotTruncated) {
  const std::string nineteen(19, 'N');
  EXPECT_EQ(api().PortInitialize(nullptr), -1);
  EXPECT_EQ(Register(nineteen + "A"), -1);
  // The two names differ only in their 20th unit; cut to 19 they would become one port with one
  // handle.
  EXPECT_EQ(Register(nineteen + "B"), -1);
  EXPECT_EQ(Register(std::string(100, 'X')), -1);
  // Handle 1 shows that none of the four refusals took a slot.
  EXPECT_EQ(Register(nineteen), 1) << "refusals change nothing";
}

TEST_F(RegistryTest, ExchangesPassTheRegisteredSlotItself) {
  const std::string nineteen = "ABCDEFGHIJKLMNOPQRS";
  PortName caller_copy = Port(nineteen);
  const PortHandle long_port = api().PortInitialize(caller_copy.c_str());
  const PortHandle short_port = Register("X");
  // Changed before the first exchange, so a library that kept the caller's pointer would send a
  // name starting with 'Z'.
  caller_copy[0] = 'Z';  // the library keeps its own copy of the name

  api().SetCommand(long_port, "a", 1);
  api().SetCommand(short_port, "b", 1);
  // The long name is used again after the short one, so that the first and third call can be
  // compared for the same slot address.
  api().SetCommand(long_port, "c", 1);
  const auto calls = transport().Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(PortName(calls[0].port), Port(nineteen)) << "all 19 code units, then the terminator";
  EXPECT_EQ(calls[0].port[19], 0);
  EXPECT_EQ(PortName(calls[1].port), Port("X"));
  EXPECT_NE(calls[0].port_address, caller_copy.c_str());
  EXPECT_EQ(calls[0].port_address, calls[2].port_address) << "the same slot every time";
  EXPECT_NE(calls[0].port_address, calls[1].port_address);
}

// The members report a refused handle differently: SetCommand and KtGetCommand give 0,
// GetCommandEX gives -1 and GetStatus gives StatusInvalid.
TEST_F(RegistryTest, HandlesUpToTenButPastTheCountReachNoTransport) {
  ASSERT_EQ(Register("COM1"), 1);
  ASSERT_EQ(Register("COM2"), 2);
  // With two names registered, 3 is the first handle past the count and 10 the last that the
  // registry could ever give out.
  for (const PortHandle unused : {3, 10}) {
    char reply[4] = {'x', 'x', 'x', 'x'};
    // Starts at 9 so that the zero expected below must have been written by the call.
    uint32_t count = 9;
    EXPECT_EQ(api().SetCommand(unused, "a", 1), 0) << unused;
    EXPECT_EQ(api().KtGetCommand(unused, "a", 1, reply, 3, &count), 0) << unused;
    EXPECT_EQ(count, 0u) << unused;
    EXPECT_EQ(api().GetCommandEX(unused, "a", 1, reply, 3), -1) << unused;
    EXPECT_EQ(api().GetStatus(unused), StatusInvalid) << unused;
  }
  EXPECT_EQ(transport().CallCount(), 0u) << "a slot without a name is no port";
}

#if defined(_WIN32)
TEST_F(RegistryTest, ThreadsStartingAndEndingLeaveTheRegistryAlone) {
  // Each thread's start and end reach the library as a load notification of its own.
  const PortHandle port = Register("COM1");
  ASSERT_EQ(port, 1);
  // Joining makes sure that both the start and the end of the thread have happened before the
  // registry is used again.
  std::thread([] {}).join();
  EXPECT_EQ(api().SetCommand(port, "a", 1), 1);
  ASSERT_EQ(transport().CallCount(), 1u) << "the handle still reaches the transport";
  EXPECT_EQ(PortName(transport().Calls()[0].port), Port("COM1"));
  EXPECT_EQ(Register("COM1"), port);
}
#endif

TEST_F(RegistryTest, UnloadingEmptiesTheRegistry) {
  EXPECT_EQ(Register("COM1"), 1);
  EXPECT_EQ(Register("COM2"), 2);
  ASSERT_TRUE(Library::Get().Unload()) << "the library must leave the process when unloaded";
  Library::Get().Load();
  // Handle 2 was valid before the unload, and nothing has been registered since the new load.
  EXPECT_EQ(api().SetCommand(2, "x", 1), 0) << "handles of the earlier load are gone";
  EXPECT_EQ(transport().CallCount(), 0u);
  // COM2 held handle 2 before; getting 1 now shows that the count started over as well.
  EXPECT_EQ(Register("COM2"), 1);
}

}  // namespace
}  // namespace zirori::test
