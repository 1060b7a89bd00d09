// zirori ports against fake USB printers that umockdev shows to the tool:
// the IEEE 1284 ID of a printer no driver holds is asked through libusb,
// and the device's log shows that this request is all the listing sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_transport.h"
#include "e2e.h"
#include "port_listing.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "tool_run.h"
#include "usb_fake_printer.h"

namespace zirori::device {
namespace {

using usb_fake::FakeUsbPrinters;
using usb_fake::UsbPrinterSpec;

class PortsUsbFakeTest : public e2e::StateTest {
 protected:
  void TearDown() override {
    for (const std::string& name : set_) platform::UnsetEnvironmentValue(name);
    StateTest::TearDown();
  }
  // The tool run with the fakes' environment.
  e2e::Json Ports(const FakeUsbPrinters& fakes) {
    for (const auto& [name, value] : fakes.Environment()) Set(name, value);
    Set(ZIRORI_DEVICE_PORTS_VARIABLE, FilePath("no-ports.conf"));
    e2e::WriteText(FilePath("no-ports.conf"), "");
    const e2e::ToolRun run = e2e::RunTool({"--json", "ports"}, FilePath("out.txt"), FilePath("err.txt"));
    EXPECT_EQ(run.status, 0) << run.err;
    for (const std::string& name : set_) platform::UnsetEnvironmentValue(name);
    set_.clear();
    return run.json();
  }
  void Set(const std::string& name, const std::string& value) {
    platform::SetEnvironmentValue(name, value);
    set_.push_back(name);
  }
  std::vector<std::string> set_;
};

TEST_F(PortsUsbFakeTest, AsksAPrinterNoDriverHoldsForItsDeviceId) {
  if (!LibusbBuiltIn()) GTEST_SKIP() << "this build has no libusb";
  struct Case {
    const char* what;
    std::vector<UsbPrinterSpec> devices;
    std::vector<std::string> names;  // of the first printer
    bool asked;                      // whether its 1284 ID was asked for
  };
  UsbPrinterSpec second;
  second.serial = "ZR0002";
  second.port = 2;
  UsbPrinterSpec held;
  held.driver = "usblp";
  const Case cases[] = {
      {"the one printer", {UsbPrinterSpec{}}, {"USB001", "usb:1209:5a52"}, true},
      {"two alike: no name reaches either", {UsbPrinterSpec{}, second}, {}, true},
      {"a driver holds it: not asked", {held}, {"USB001", "usb:1209:5a52"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeUsbPrinters fakes;
    std::string error;
    ASSERT_TRUE(fakes.Start(&error)) << error;
    for (const UsbPrinterSpec& spec : c.devices) ASSERT_TRUE(fakes.Add(spec, &error)) << error;
    const e2e::Json document = Ports(fakes);
    const e2e::Json& usb = document["usb"];
    ASSERT_EQ(usb.size(), c.devices.size()) << document.dump(1);
    const e2e::Json& first = usb[0];
    EXPECT_EQ(first["names"], e2e::Json(c.names));
    EXPECT_EQ(first["vendor_id"], "1209");
    EXPECT_EQ(first["serial"], c.devices[0].serial);
    // Setting 0 is one-way, setting 1 bidirectional.
    EXPECT_EQ(first["protocol"], 2);
    if (c.asked) {
      EXPECT_EQ(first["ieee1284_id"], c.devices[0].device_id);
      EXPECT_EQ(first["ieee1284_id_from"], "libusb");
      EXPECT_EQ(first["manufacturer"], "ZiRori");
      EXPECT_EQ(fakes.Log(0), (std::vector<std::string>{"control get-device-id"}));
    } else {
      EXPECT_EQ(first["driver"], "usblp");
      EXPECT_EQ(first["ieee1284_id"], nullptr);
      EXPECT_EQ(fakes.Log(0), std::vector<std::string>{});
    }
    if (c.devices.size() > 1) {
      EXPECT_EQ(usb[1]["port_map_line"], "NAME usb:1209:5a52:ZR0002");
    }
  }
}

}  // namespace
}  // namespace zirori::device
