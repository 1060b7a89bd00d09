// The zirori tool on the device transport, chosen by --device or by
// ZIRORI_TRANSPORT=device, against zirori-printer on a loopback TCP port and
// a pseudo-terminal: the printer's own state shows what it received.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "device_transport.h"
#include "e2e.h"
#include "module_loader.h"
#include "platform/environment.h"
#include "printer_process.h"
#include "tool_run.h"

namespace zirori::device {
namespace {

class DeviceToolTest : public e2e::StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    // No port map of the machine's decides what a name means here.
    platform::SetEnvironmentValue(ZIRORI_DEVICE_PORTS_VARIABLE, FilePath("no-ports.conf"));
    e2e::WriteText(FilePath("no-ports.conf"), "");
    // Lock files of the test's own, none left in the system's lock folder.
    ASSERT_TRUE(std::filesystem::create_directory(FilePath("locks")));
    platform::SetEnvironmentValue(ZIRORI_DEVICE_LOCK_DIR_VARIABLE, FilePath("locks"));
    std::string error;
    ASSERT_TRUE(printer_.Start({}, &error)) << error;
  }
  void TearDown() override {
    printer_.Stop();
    platform::UnsetEnvironmentValue(ZIRORI_DEVICE_PORTS_VARIABLE);
    platform::UnsetEnvironmentValue(ZIRORI_DEVICE_LOCK_DIR_VARIABLE);
    platform::UnsetEnvironmentValue("ZIRORI_TRANSPORT");
    StateTest::TearDown();
  }
  e2e::ToolRun Tool(const std::vector<std::string>& arguments) {
    return e2e::RunTool(arguments, FilePath("out.txt"), FilePath("err.txt"));
  }
  // The printer's counter A once it has taken what was sent: a write is done
  // for the host when its bytes left, maybe before the printer read them.
  int CounterA(int wanted) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int value = PortValue("USB001", "/numbers/CA");
    while (value != wanted && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      value = PortValue("USB001", "/numbers/CA");
    }
    return value;
  }
  device_test::PrinterProcess printer_;
};

TEST_F(DeviceToolTest, TheDeviceTransportIsChosenByItsName) {
  struct Case {
    std::vector<std::string> options;
    std::string setting;  // ZIRORI_TRANSPORT
    std::string port;
    std::string shown;  // the transport the output names
  };
  const std::string tcp = "IP_" + printer_.tcp;
  const std::string module = host::TransportPath("device");
  const Case cases[] = {
      {{"--device"}, "", tcp, "device"},
      {{"--device"}, "", printer_.pty, "device"},
      {{}, "device", tcp, "device"},
      {{}, module, printer_.pty, module},
  };
  for (const Case& c : cases) {
    const std::string what = (c.options.empty() ? "ZIRORI_TRANSPORT=" + c.setting : c.options[0]) + " " + c.port;
    EditPort("USB001", {{"numbers", {{"CA", 7}}}});
    platform::SetEnvironmentValue("ZIRORI_TRANSPORT", c.setting);
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"--json", "--port", c.port, "clear-counter", "A"});
    const e2e::ToolRun cleared = Tool(arguments);
    EXPECT_EQ(cleared.status, 0) << what << ": " << cleared.err;
    EXPECT_EQ(cleared.json()["transport"], c.shown) << what;
    EXPECT_EQ(CounterA(0), 0) << what << ": the printer did not clear its counter";
  }
  // An option of the line wins over the setting.
  platform::SetEnvironmentValue("ZIRORI_TRANSPORT", "device");
  const e2e::ToolRun sim = Tool({"--sim", "--json", "status"});
  EXPECT_EQ(sim.status, 0) << sim.err;
  EXPECT_EQ(sim.json()["transport"], "sim");
}

TEST_F(DeviceToolTest, AnUnknownTransportSettingIsRefusedBeforeAnythingIsSent) {
  EditPort("USB001", {{"numbers", {{"CA", 7}}}});
  const struct {
    std::string value;
    std::string why;
  } cases[] = {
      {"Device", "Device: No such file or directory"},
      {"simulated", "simulated: No such file or directory"},
      {folder_, folder_ + " is a folder, not a file"},
  };
  for (const auto& c : cases) {
    platform::SetEnvironmentValue("ZIRORI_TRANSPORT", c.value);
    const e2e::ToolRun run = Tool({"--port", "IP_" + printer_.tcp, "clear-counter", "A"});
    EXPECT_EQ(run.status, 1) << c.value;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "zirori: error: ZIRORI_TRANSPORT=" + c.value +
                           " is refused: device, sim or the path of a transport module file is needed (" + c.why +
                           ")\n");
  }
  EXPECT_EQ(PortValue("USB001", "/numbers/CA"), 7);
}

}  // namespace
}  // namespace zirori::device
