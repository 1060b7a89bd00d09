// A transport module that loads but has no MonitorIoControl.
#include <gtest/gtest.h>

#include "binding.h"

namespace zirori::test {
namespace {

// Binds the library to a transport lacking its entry point, then checks that registration still
// works while each exchange fails with its own return value and its own treatment of the caller's
// buffer.
TEST(MissingEntryPoint, LibraryLoadsAndEveryExchangeFails) {
  host::Binding binding;
  std::string error;
  ASSERT_TRUE(host::Bind(host::TransportPath("noentry"), host::LibraryPath(), &binding, &error)) << error;
  const host::Api& api = binding.api;

  const ZiRoriPortChar name[] = {'C', 'O', 'M', '1', 0};
  const PortHandle port = api.PortInitialize(name);
  ASSERT_EQ(port, 1) << "registration needs no transport";
  char reply[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  uint32_t count = 3;
  EXPECT_EQ(api.SetCommand(port, "a", 1), 0);
  EXPECT_EQ(api.KtGetCommand(port, "a", 1, reply, 4, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(reply[0], '\0');
  // KtGetCommand has just cleared this byte; restoring it lets the next check show that
  // GetCommandEX leaves it alone.
  reply[0] = 'x';
  EXPECT_EQ(api.GetCommandEX(port, "a", 1, reply, 4), -1);
  EXPECT_EQ(reply[0], 'x');
  EXPECT_EQ(api.GetStatus(port), StatusInvalid);
}

}  // namespace
}  // namespace zirori::test
