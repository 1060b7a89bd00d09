// What `zirori ports` finds, over small fake sysfs and /dev trees: the
// listing itself, then the tool run as a child process on the same trees.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "device_transport.h"
#include "e2e.h"
#include "fake_sysfs.h"
#include "port_listing.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "tool_run.h"

namespace zirori::device {
namespace {

using device_test::FakeSysfs;

// Small functions each plant one kind of device in a FakeSysfs tree, and a Case combines them with
// the lines expected of the listing. PortsTest builds the tree under FilePath("root") and passes
// that path on, to ListPorts directly or to the tool as --root. Direct results are flattened by
// Summary and compared as text; tool runs are checked by exit status, output streams and JSON
// document. The tool learns of the port map through an environment variable, which a test must set
// before the run and TearDown removes.
constexpr const char* kPrinterId = "MFG:Maker Co;MDL:ZR 5;CMD:ZR;CLS:PRINTER;";

// Keeps the fields in the order that the strings in kCases repeat. An empty field shows as nothing
// behind its equals sign or between its brackets, so a missing value is compared too.
std::string Summary(const UsbPrinter& p) {
  return p.interface + " [" + p.usb_name + "] [" + p.id_name + "] alike=" + std::to_string(p.alike) +
         " node=" + p.node + " driver=" + p.driver + " serial=" + p.serial + " maker=" + p.manufacturer +
         " model=" + p.model + " id_from=" + p.device_id_from + " protocol=" + std::to_string(p.protocol);
}

// Vendor and product are printed in decimal, unlike the hexadecimal strings the trees are built
// from: 0403:6001 becomes 1027:24577. Lines that are not on USB leave this part out.
std::string Summary(const SerialLine& line) {
  std::string text = line.node + " driver=" + line.driver;
  if (line.usb) text += " usb=" + std::to_string(line.vendor) + ":" + std::to_string(line.product);
  for (const std::string& link : line.by_id) text += " " + link;
  return text;
}

// The trees of the cases, each a part a machine may have.
void UsblpPrinter(const FakeSysfs& tree) {
  // The USB strings differ from the maker and model in kPrinterId, so the expected Maker Co and ZR
  // 5 show that the 1284 ID goes before them. Printers planted without such an ID are listed with
  // their USB strings.
  const std::string device = tree.UsbDevice("1-2", "04b8", "0202", "A1B2", "USB Maker", "USB Model");
  tree.Usblp(tree.Interface(device, "07", 2, "usblp"), 0, kPrinterId);
}
void DriverlessPrinter(const FakeSysfs& tree) {
  tree.Interface(tree.UsbDevice("1-4", "1a2b", "0001", "", "Other Co", "Label 1"), "07", 1, "");
}
// The current setting one-way, the bidirectional one an alternate setting
// that only the raw descriptors show.
void AlternateSetting(const FakeSysfs& tree) {
  const std::string device = tree.UsbDevice("1-9", "1209", "5a52", "ZR1", "Z", "F");
  // The interface itself gives protocol 1, so the protocol 2 that kCases expects has to come from
  // the descriptors file written below.
  tree.Interface(device, "07", 1, "");
  // The lengths are passed because the bytes include zeros, at which a plain literal would end.
  const std::string interface_0_alt_0 = std::string("\x09\x04\x00\x00\x01\x07\x01\x01\x00", 9);
  const std::string endpoint = std::string("\x07\x05\x01\x02\x40\x00\x00", 7);
  const std::string interface_0_alt_1 = std::string("\x09\x04\x00\x01\x02\x07\x01\x02\x00", 9);
  const std::string config = std::string("\x09\x02\x30\x00\x01\x01\x00\x80\x32", 9);
  tree.File(device + "/descriptors", std::string(18, '\x12').replace(0, 2, "\x12\x01") + config + interface_0_alt_0 +
                                         endpoint + interface_0_alt_1 + endpoint + endpoint);
}
// Vendor and product are the same and only the serial numbers differ, which makes a usb:VVVV:PPPP
// name ambiguous. The nodes start at lp1, so this part can share a tree with UsblpPrinter, which
// takes lp0.
void TwoAlike(const FakeSysfs& tree) {
  tree.Usblp(tree.Interface(tree.UsbDevice("1-5", "0aaa", "0bbb", "S1", "M", "P"), "07", 2, "usblp"), 1, "");
  tree.Usblp(tree.Interface(tree.UsbDevice("1-6", "0aaa", "0bbb", "S2", "M", "P"), "07", 2, "usblp"), 2, "");
}
void NotAPrinter(const FakeSysfs& tree) {
  tree.Interface(tree.UsbDevice("1-7", "0781", "5567", "X", "Disk", "Stick"), "08", 80, "usb-storage");
}
void SerialAdapter(const FakeSysfs& tree) {
  const std::string device = tree.UsbDevice("1-3", "0403", "6001", "FT1", "FTDI", "FT232R");
  tree.UsbTty(tree.Interface(device, "ff", 0, "ftdi_sio"), "ttyUSB0", "usb-FTDI_FT232R_FT1-if00-port0");
}
void Modem(const FakeSysfs& tree) {
  tree.UsbTty(tree.Interface(tree.UsbDevice("1-8", "2341", "0043", "", "Board", "Uno"), "02", 1, "cdc_acm"), "ttyACM0",
              "");
}
void Uarts(const FakeSysfs& tree) {
  tree.Uart(0, 4);  // a 16550A found
  // These three nodes are planted with type 0, and the listing is expected to leave them out and
  // keep ttyS0.
  for (int placeholder = 1; placeholder < 4; ++placeholder) tree.Uart(placeholder, 0);
}

// The parts are planted in order into one tree. An empty usb or serial list means that nothing of
// that kind may be listed. The tool tests fill in only the text and the parts, since Tree reads
// just the parts.
struct Case {
  const char* what;
  std::vector<std::function<void(const FakeSysfs&)>> parts;
  std::vector<std::string> usb;
  std::vector<std::string> serial;
};

// A usblp node fixes the USB00N name, one above its number: lp1 gives USB002. A printer without a
// driver gets USB001 when it is alone, but beside a usblp printer it has just its usb: name.
// Devices that share vendor and product get alike=2 and lose that usb: name. The serial case
// plants the modem before the adapter but expects the adapter first, so the order of planting does
// not decide the order listed.
const Case kCases[] = {
    {"a printer on usblp, its 1284 ID from usblp",
     {UsblpPrinter},
     {"1-2:1.0 [USB001] [usb:04b8:0202] alike=1 node=/dev/usb/lp0 driver=usblp serial=A1B2 maker=Maker Co model=ZR 5 "
      "id_from=usblp protocol=2"},
     {}},
    {"the one printer, without a driver: USB001 reaches it through libusb",
     {DriverlessPrinter},
     {"1-4:1.0 [USB001] [usb:1a2b:0001] alike=1 node= driver= serial= maker=Other Co model=Label 1 id_from= "
      "protocol=1"},
     {}},
    {"beside a usblp node no USB00N reaches the one without a driver",
     {UsblpPrinter, DriverlessPrinter, NotAPrinter},
     {"1-2:1.0 [USB001] [usb:04b8:0202] alike=1 node=/dev/usb/lp0 driver=usblp serial=A1B2 maker=Maker Co model=ZR 5 "
      "id_from=usblp protocol=2",
      "1-4:1.0 [] [usb:1a2b:0001] alike=1 node= driver= serial= maker=Other Co model=Label 1 id_from= protocol=1"},
     {}},
    {"bidirectional in an alternate setting",
     {AlternateSetting},
     {"1-9:1.0 [USB001] [usb:1209:5a52] alike=1 node= driver= serial=ZR1 maker=Z model=F id_from= protocol=2"},
     {}},
    {"two alike: their IDs name neither",
     {TwoAlike},
     {"1-5:1.0 [USB002] [] alike=2 node=/dev/usb/lp1 driver=usblp serial=S1 maker=M model=P id_from= protocol=2",
      "1-6:1.0 [USB003] [] alike=2 node=/dev/usb/lp2 driver=usblp serial=S2 maker=M model=P id_from= protocol=2"},
     {}},
    {"serial lines: an adapter with its by-id name, a modem, a UART and 8250 placeholders",
     {Uarts, Modem, SerialAdapter},
     {},
     {"/dev/ttyS0 driver=serial",
      "/dev/ttyUSB0 driver=ftdi_sio usb=1027:24577 /dev/serial/by-id/usb-FTDI_FT232R_FT1-if00-port0",
      "/dev/ttyACM0 driver=cdc_acm usb=9025:67"}},
    {"an empty tree", {}, {}, {}},
};

class PortsTest : public e2e::StateTest {
 protected:
  // Makes sys and dev even when no part follows, so that the empty case has both folders. It
  // clears nothing: a test that builds a second tree must remove the first.
  FakeSysfs Tree(const Case& c) {
    FakeSysfs tree(FilePath("root"));
    std::filesystem::create_directories(tree.root() / "sys");
    std::filesystem::create_directories(tree.root() / "dev");
    for (const auto& part : c.parts) part(tree);
    return tree;
  }
  e2e::ToolRun Tool(const std::vector<std::string>& arguments) {
    return e2e::RunTool(arguments, FilePath("out.txt"), FilePath("err.txt"));
  }
  // gtest runs this after a failed assertion too, so the variable does not reach the next test in
  // the same process.
  void TearDown() override {
    platform::UnsetEnvironmentValue(ZIRORI_DEVICE_PORTS_VARIABLE);
    StateTest::TearDown();
  }
};

TEST_F(PortsTest, ListsWhatSysfsShows) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Devices of the previous case would otherwise still be in the tree and turn up in this
    // listing.
    std::filesystem::remove_all(FilePath("root"));
    const PortListing listing = ListPorts(Tree(c).root().string());
    std::vector<std::string> usb;
    for (const UsbPrinter& printer : listing.usb) usb.push_back(Summary(printer));
    std::vector<std::string> serial;
    for (const SerialLine& line : listing.serial) serial.push_back(Summary(line));
    EXPECT_EQ(usb, c.usb);
    EXPECT_EQ(serial, c.serial);
    for (const UsbPrinter& printer : listing.usb) {
      // A fake tree's printers are never asked through the machine's libusb.
      EXPECT_EQ(printer.device_id.empty(), printer.device_id_from.empty());
      EXPECT_NE(printer.device_id_from, "libusb");
    }
  }
}

TEST_F(PortsTest, ReadsTheDeviceIdFields) {
  struct Field {
    std::string id, key, value;
  };
  // A key is what stands before the colon of a field; it matches in either case and in its long or
  // short form, and blanks around the value go. A key that is absent gives an empty string, as
  // does an empty ID.
  const Field fields[] = {
      {kPrinterId, "MFG", "Maker Co"},
      {kPrinterId, "MDL", "ZR 5"},
      {"MANUFACTURER:Long Form;MODEL: Padded ;", "MFG", "Long Form"},
      {"MANUFACTURER:Long Form;MODEL: Padded ;", "MDL", "Padded"},
      {"mfg:lower;", "MFG", "lower"},
      {"MDL:no manufacturer", "MFG", ""},
      {"CMD:MFG;MDL:x", "MFG", ""},  // a value that looks like a key is a value
      {"", "MDL", ""},
  };
  for (const Field& f : fields) EXPECT_EQ(DeviceIdField(f.id, f.key), f.value) << f.id << " " << f.key;
}

// The tool's lines and document for a tree with something of each kind, and
// a port map with good and bad lines.
TEST_F(PortsTest, TheToolListsThemAndThePortMap) {
  FakeSysfs tree = Tree({"all", {UsblpPrinter, DriverlessPrinter, TwoAlike, SerialAdapter, Uarts}, {}, {}});
  e2e::WriteText(FilePath("ports.conf"),
                 "# NAME ENDPOINT\n"
                 "FRONT  /dev/usb/lp0\n"
                 "LAB    tcp://127.0.0.1:9100\n"
                 "BROKEN\n"
                 "TAGS   usb:0aaa:0bbb:S2\n"
                 "SER    /dev/serial/by-id/usb-FTDI_FT232R_FT1-if00-port0\n");
  // A child process gets the environment as it stands at its start, so this has to come before
  // both runs.
  platform::SetEnvironmentValue(ZIRORI_DEVICE_PORTS_VARIABLE, FilePath("ports.conf"));
  const std::string root = tree.root().string();
  const std::string broken = FilePath("ports.conf") +
                             " line 4 is malformed: the name BROKEN has no endpoint (a device path, tcp://HOST:PORT "
                             "or usb:VVVV:PPPP[:SERIAL])";

  const e2e::ToolRun text = Tool({"ports", "--root", root});
  EXPECT_EQ(text.status, 1) << text.err;  // the broken line
  EXPECT_EQ(text.err, "zirori: error: " + broken + "\n");
  // The columns are padded to their widest entry, so a longer value in one row moves the others.
  // TAGS names S2 by its serial number, so only S1, which no map line reaches, carries the hint to
  // add one. SER is written as a by-id link and still marks ttyUSB0, to which the link belongs.
  // LAB matches no listed device and appears only under the port map.
  EXPECT_EQ(
      text.out,
      "USB printers\n"
      "  USB001  usb:04b8:0202  port map FRONT  04b8:0202  serial A1B2  Maker Co, ZR 5     /dev/usb/lp0   "
      "driver usblp  1284 ID from usblp\n"
      "  USB002  -                              0aaa:0bbb  serial S1    M, P               /dev/usb/lp1   "
      "driver usblp  no 1284 ID          2 alike: name it in the port map: NAME usb:0aaa:0bbb:S1\n"
      "  USB003  -              port map TAGS   0aaa:0bbb  serial S2    M, P               /dev/usb/lp2   "
      "driver usblp  no 1284 ID\n"
      "  -       usb:1a2b:0001                  1a2b:0001  no serial    Other Co, Label 1  no usblp node  "
      "no driver     no 1284 ID          one-way\n"
      "Serial lines\n"
      "  /dev/ttyS0                  -          driver serial\n"
      "  /dev/ttyUSB0  port map SER  0403:6001  driver ftdi_sio  /dev/serial/by-id/usb-FTDI_FT232R_FT1-if00-port0\n"
      "Port map " +
          FilePath("ports.conf") +
          "\n"
          "  FRONT  /dev/usb/lp0                                      line 2\n"
          "  LAB    tcp://127.0.0.1:9100                              line 3\n"
          "  TAGS   usb:0aaa:0bbb:S2                                  line 5\n"
          "  SER    /dev/serial/by-id/usb-FTDI_FT232R_FT1-if00-port0  line 6\n"
          "  line 4 is malformed: the name BROKEN has no endpoint (a device path, tcp://HOST:PORT or "
          "usb:VVVV:PPPP[:SERIAL])\n");

  const e2e::ToolRun json = Tool({"--json", "ports", "--root", root});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.err, text.err);
  const e2e::Json document = json.json();
  const e2e::Json& usb = document["usb"];
  // Has to stop the test on a wrong count, because the checks below index the array up to 3.
  ASSERT_EQ(usb.size(), 4u) << document.dump(1);
  EXPECT_EQ(usb[0]["names"], e2e::Json::parse(R"(["USB001", "usb:04b8:0202", "FRONT"])"));
  EXPECT_EQ(usb[0]["ieee1284_id"], kPrinterId);
  EXPECT_EQ(usb[0]["ieee1284_id_from"], "usblp");
  EXPECT_EQ(usb[0]["vendor_id"], "04b8");
  EXPECT_EQ(usb[0]["serial"], "A1B2");
  EXPECT_EQ(usb[0]["driver"], "usblp");
  EXPECT_EQ(usb[1]["names"], e2e::Json::parse(R"(["USB002"])"));
  EXPECT_EQ(usb[1]["alike"], 2);
  EXPECT_EQ(usb[1]["port_map_line"], "NAME usb:0aaa:0bbb:S1");
  EXPECT_EQ(usb[2]["names"], e2e::Json::parse(R"(["USB003", "TAGS"])"));
  // The driverless printer is last although its port 1-4 comes before 1-5 and 1-6: the printers
  // with a usblp node are expected first.
  EXPECT_EQ(usb[3]["names"], e2e::Json::parse(R"(["usb:1a2b:0001"])"));
  EXPECT_EQ(usb[3]["driver"], nullptr);
  EXPECT_EQ(usb[3]["node"], nullptr);
  EXPECT_EQ(usb[3]["ieee1284_id"], nullptr);
  EXPECT_EQ(usb[3]["protocol"], 1);
  const e2e::Json& serial = document["serial"];
  ASSERT_EQ(serial.size(), 2u);
  EXPECT_EQ(serial[0]["names"], e2e::Json::parse(R"(["/dev/ttyS0"])"));
  EXPECT_EQ(serial[1]["names"], e2e::Json::parse(R"(["/dev/ttyUSB0", "SER"])"));
  EXPECT_EQ(serial[1]["by_id"], e2e::Json::parse(R"(["/dev/serial/by-id/usb-FTDI_FT232R_FT1-if00-port0"])"));
  EXPECT_EQ(serial[1]["vendor_id"], "0403");
  const e2e::Json& map = document["port_map"];
  EXPECT_EQ(map["file"], FilePath("ports.conf"));
  EXPECT_EQ(map["found"], true);
  // The malformed line is not among the entries, which keep the order of the file, so index 2
  // below is TAGS.
  std::vector<std::string> names;
  for (const e2e::Json& entry : map["entries"]) names.push_back(entry["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"FRONT", "LAB", "TAGS", "SER"}));
  EXPECT_EQ(map["entries"][2]["endpoint"], "usb:0aaa:0bbb:S2");
  ASSERT_EQ(map["malformed"].size(), 1u);
  EXPECT_EQ(map["malformed"][0]["line"], 4);
  EXPECT_EQ(map["malformed"][0]["name"], "BROKEN");
  EXPECT_EQ(document["ok"], false);
  ASSERT_EQ(document["failures"].size(), 1u);
  EXPECT_EQ(document["failures"][0]["item"], "port_map");
  EXPECT_EQ(document["failures"][0]["reason"], broken);
}

// Without a map, or with one that cannot be read: the listing still comes,
// and only the unreadable file named by ZIRORI_PORTS fails the command.
TEST_F(PortsTest, APortMapThatIsMissingOrUnreadable) {
  FakeSysfs tree = Tree({"a printer", {UsblpPrinter}, {}, {}});
  // A folder exists but is no regular file, so it is expected to fail with another message than a
  // missing path.
  std::filesystem::create_directory(FilePath("folder"));
  struct MapCase {
    const char* what;
    std::string setting;  // ZIRORI_PORTS
    int status;
    std::string line;   // the port map's line in the text
    std::string error;  // stderr
  };
  const MapCase cases[] = {
      {"a file that does not exist", FilePath("missing.conf"), 1,
       "Port map: the port map file " + FilePath("missing.conf") + ": no such file",
       "zirori: error: the port map file " + FilePath("missing.conf") + ": no such file\n"},
      {"a folder", FilePath("folder"), 1,
       "Port map: the port map file " + FilePath("folder") + " is not a readable regular file of at most 1 MiB",
       "zirori: error: the port map file " + FilePath("folder") + " is not a readable regular file of at most 1 MiB\n"},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.what);
    platform::SetEnvironmentValue(ZIRORI_DEVICE_PORTS_VARIABLE, c.setting);
    const e2e::ToolRun run = Tool({"ports", "--root", tree.root().string()});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.error);
    EXPECT_NE(run.out.find("  USB001  usb:04b8:0202"), std::string::npos) << run.out;
    // The newlines on both sides make this match a whole line, not a part of one.
    EXPECT_NE(run.out.find("\n" + c.line + "\n"), std::string::npos) << run.out;
    const e2e::ToolRun json = Tool({"--json", "ports", "--root", tree.root().string()});
    EXPECT_EQ(json.json()["port_map"]["file"], c.setting);
    // Expected to be true in both rows, even where the file does not exist, so it does not tell
    // that a map was read.
    EXPECT_EQ(json.json()["port_map"]["found"], true);
    EXPECT_EQ(json.json()["usb"].size(), 1u);
  }
}

}  // namespace
}  // namespace zirori::device
