// The exposition text of chosen snapshots: families once with HELP and
// TYPE, values left out when their query failed, label values escaped,
// and the port names of the port map file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "device_transport.h"
#include "metrics_exposition.h"
#include "metrics_ports.h"
#include "platform/environment.h"
#ifndef _WIN32
#include "port_names.h"
#endif

namespace zirori::tool::metrics {
namespace {

// A port whose status answered and whose queries all gave a value. The tests copy it and then
// erase or change only what they are about, so the numbers they expect, such as 312 for counter A,
// come from here; a change here must be carried into those expected lines.
PortSnapshot Healthy(const std::string& port) {
  PortSnapshot snapshot;
  snapshot.port = port;
  snapshot.up = true;
  // The sample is written in decimal: 0x00010008 is 65536 + 8, so the expected line reads 65544.
  snapshot.status_code = 0x00010008;
  snapshot.status_class = "Class1";
  snapshot.printer_state = "1100";
  snapshot.numbers = {{"counters.print_quantity", 1520}, {"counters.life", 48210}, {"counters.a", 312},
                      {"counters.b", 97},  {"counters.matte", 40},  {"counters.m", 12},
                      {"counters.p", 0},    {"media.media_counter", 380}};
  snapshot.texts = {{"identity.firmware_version", "ZR-1.20.3"}, {"identity.serial_number", "ZR0000123"}};
  snapshot.duration_seconds = 0.0125;
  return snapshot;
}

// getline drops the newline and also returns a last line that has none, so a missing final newline
// can't be noticed through this helper; the family test checks it on the text itself.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Compares whole lines, not substrings: a sample with one more label, or with 3120 where 312 is
// expected, does not match.
bool Has(const std::string& text, const std::string& line) {
  for (const std::string& candidate : Lines(text)) {
    if (candidate == line) return true;
  }
  return false;
}

TEST(Exposition, EachFamilyOnceWithItsSamplesTogether) {
  PortSnapshot down;
  // The port that is down stands between two healthy ones, so output written port by port would
  // break up the families and fail the check below. Its `up` is left at the default, which must
  // render as 0.
  down.port = "OFF";
  down.exchange_failures = 1;
  const std::string text = RenderExposition({Healthy("USB001"), down, Healthy("USB002")});
  // An assertion that ends the test, because back() on an empty string is undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // A family's lines must not be split by another family's: the format
  // takes a second run of the same name as a duplicate family.
  std::vector<std::string> seen;
  std::string current;
  for (const std::string& line : Lines(text)) {
    std::string name;
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    // Both prefixes are 7 characters long, so substr(7) begins at the family name.
    if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) {
      std::istringstream words(line.substr(7));
      words >> name;
    } else {
      // A sample's name ends at its brace. Without a brace find gives npos, and substr then takes
      // the whole line.
      name = line.substr(0, line.find('{'));
    }
    // Lines of the same run are skipped, so a name reaches the count only where a run begins. With
    // runs zirori_up, zirori_busy, zirori_up, the third finds its name already in `seen` and
    // fails.
    if (name == current) continue;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), name), 0) << name << " appears in two places";
    seen.push_back(name);
    current = name;
  }
  EXPECT_TRUE(Has(text, "# TYPE zirori_up gauge"));
  EXPECT_TRUE(Has(text, "zirori_up{port=\"USB001\"} 1"));
  EXPECT_TRUE(Has(text, "zirori_up{port=\"OFF\"} 0"));
  EXPECT_TRUE(Has(text, "zirori_up{port=\"USB002\"} 1"));
}

TEST(Exposition, TypesAndNamesOfTheValues) {
  const std::string text = RenderExposition({Healthy("USB001")});
  const char* const expected[] = {
      "# TYPE zirori_status_code gauge",
      "zirori_status_code{port=\"USB001\"} 65544",
      "zirori_status_info{port=\"USB001\",class=\"Class1\",state=\"1100\"} 1",
      // Counters that nothing resets are counters; A, B, M (cleared) and P (set) are gauges.
      "# TYPE zirori_print_quantity_total counter",
      "zirori_print_quantity_total{port=\"USB001\"} 1520",
      "# TYPE zirori_life_total counter",
      "zirori_life_total{port=\"USB001\"} 48210",
      "# TYPE zirori_matte_total counter",
      "# TYPE zirori_printer_counts gauge",
      "zirori_printer_counts{port=\"USB001\",counter=\"A\"} 312",
      "zirori_printer_counts{port=\"USB001\",counter=\"B\"} 97",
      "zirori_printer_counts{port=\"USB001\",counter=\"M\"} 12",
      "zirori_printer_counts{port=\"USB001\",counter=\"P\"} 0",
      "zirori_media_quantity{port=\"USB001\"} 380",
      "zirori_printer_info{port=\"USB001\",firmware_version=\"ZR-1.20.3\",serial_number=\"ZR0000123\"} 1",
      "zirori_scrape_duration_seconds{port=\"USB001\"} 0.012500",
      "zirori_exchange_failures{port=\"USB001\"} 0",
  };
  // Each expected line is looked up by itself, so the order of the table does not matter; the full
  // text is printed on failure to show what was written instead.
  for (const char* line : expected) EXPECT_TRUE(Has(text, line)) << line << " in\n" << text;
}

TEST(Exposition, FailedValuesAreLeftOut) {
  PortSnapshot partial = Healthy("USB001");
  partial.numbers.erase("counters.a");
  partial.numbers.erase("media.media_counter");
  partial.texts.erase("identity.serial_number");
  PortSnapshot down;
  down.port = "OFF";
  // As a signed 32-bit number this is -2147483648, the very text that is searched for at the end
  // of the test, so a status code written for a port that is down would be caught.
  down.status_code = static_cast<int32_t>(0x80000000u);
  const std::string text = RenderExposition({partial, down});
  EXPECT_FALSE(Has(text, "zirori_printer_counts{port=\"USB001\",counter=\"A\"} 312"));
  EXPECT_TRUE(Has(text, "zirori_printer_counts{port=\"USB001\",counter=\"B\"} 97"));
  // No port has the media quantity: the family is not written at all.
  EXPECT_EQ(text.find("zirori_media_quantity"), std::string::npos);
  EXPECT_TRUE(Has(text, "zirori_printer_info{port=\"USB001\",firmware_version=\"ZR-1.20.3\"} 1"));
  // The port that is down has its up and bookkeeping samples only; never -1.
  for (const std::string& line : Lines(text)) {
    if (line.find("port=\"OFF\"") == std::string::npos) continue;
    bool allowed = false;
    // Each prefix includes the opening brace, so a family whose name merely begins with one of
    // these does not pass as allowed.
    for (const char* family : {"zirori_up{", "zirori_busy{", "zirori_scrape_duration_seconds{",
                               "zirori_exchange_failures{", "zirori_queries_not_answered{"}) {
      allowed = allowed || line.rfind(family, 0) == 0;
    }
    EXPECT_TRUE(allowed) << line;
  }
  EXPECT_EQ(text.find(" -1\n"), std::string::npos);
  EXPECT_EQ(text.find("-2147483648"), std::string::npos);
}

TEST(Exposition, LabelValuesAreEscaped) {
  // The input is a std::string because one case holds a NUL byte: its length, 13, is given
  // explicitly, since a plain literal would end at the NUL.
  struct Case {
    std::string text;
    std::string label;
  };
  // U+FFFD is the bytes EF BF BD. A control character gives one, even where it takes two bytes, as
  // C2 85 does. Malformed UTF-8 gives one for each byte: two for the cut E2 82, three for the
  // surrogate ED A0 80. Some literals are split in two because a hex escape would otherwise
  // swallow a following letter such as the a of "and".
  const Case cases[] = {
      {"plain", "plain"},
      {"back\\slash", "back\\\\slash"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"},
      // Control characters are no text of a label: U+FFFD.
      {"two\nlines", "two\xEF\xBF\xBDlines"},
      {"tab\tand\rcarriage", "tab\xEF\xBF\xBD" "and\xEF\xBF\xBD" "carriage"},
      {std::string("nul\0esc\x1B del\x7F", 13), "nul\xEF\xBF\xBD" "esc\xEF\xBF\xBD del\xEF\xBF\xBD"},
      {"c1 \xC2\x85 and \xC2\x9F, not \xC2\xA0", "c1 \xEF\xBF\xBD and \xEF\xBF\xBD, not \xC2\xA0"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},                    // UTF-8 stays
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},        // not UTF-8: U+FFFD
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},  // a truncated sequence
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeLabelValue(c.text), c.label) << c.text;
    PortSnapshot snapshot = Healthy("USB001");
    // Replaces all the texts, so the serial number is the only label after the port and the whole
    // line can be compared. This shows that the rendering applies the same escaping as the direct
    // call above.
    snapshot.texts = {{"identity.serial_number", c.text}};
    EXPECT_TRUE(Has(RenderExposition({snapshot}), "zirori_printer_info{port=\"USB001\",serial_number=\"" + c.label + "\"} 1"))
        << c.text;
  }
}

// Before its first status a port has no zirori_up; a busy port keeps its
// last values with zirori_busy 1; the sensor text, which changes with the
// head's temperature, is no label.
TEST(Exposition, WaitingBusyAndChangingTexts) {
  PortSnapshot waiting;
  waiting.port = "NEW";
  // Separates a port not yet looked at from one that is down: a port that is down gets zirori_up
  // 0, this one gets no such sample, though it still has its busy sample.
  waiting.status_known = false;
  PortSnapshot busy = Healthy("HELD");
  busy.busy = true;
  PortSnapshot sensor = Healthy("USB001");
  sensor.texts["identity.sensor_info"] = "HEAD 41C; RIBBON OK";
  sensor.not_answered = 3;
  const std::string text = RenderExposition({waiting, busy, sensor});
  // The search stops at the closing brace, so a sample with any value, 0 as well as 1, fails the
  // test.
  EXPECT_EQ(text.find("zirori_up{port=\"NEW\"}"), std::string::npos) << text;
  EXPECT_TRUE(Has(text, "zirori_busy{port=\"NEW\"} 0"));
  EXPECT_TRUE(Has(text, "zirori_up{port=\"HELD\"} 1"));
  EXPECT_TRUE(Has(text, "zirori_busy{port=\"HELD\"} 1"));
  EXPECT_TRUE(Has(text, "zirori_life_total{port=\"HELD\"} 48210"));
  EXPECT_TRUE(Has(text, "zirori_busy{port=\"USB001\"} 0"));
  EXPECT_TRUE(Has(text, "zirori_queries_not_answered{port=\"USB001\"} 3"));
  EXPECT_EQ(text.find("HEAD 41C"), std::string::npos) << text;
}

TEST(Exposition, TheAgeOfACachedScrape) {
  PortSnapshot cached = Healthy("USB001");
  // Healthy leaves the age unset, and then no sample of it is written; 2.5 appears below with six
  // decimals.
  EXPECT_EQ(RenderExposition({cached}).find("zirori_scrape_age_seconds{"), std::string::npos);
  cached.age_seconds = 2.5;
  EXPECT_TRUE(Has(RenderExposition({cached}), "zirori_scrape_age_seconds{port=\"USB001\"} 2.500000"));
}

#ifndef _WIN32
// Runs each text through both PortMapNames and the transport's ParsePortMap and requires the same
// verdict, so that the two readings can't drift apart.
TEST(PortMap, NamesOfItsLinesAsTheDeviceTransportReadsThem) {
  struct Case {
    const char* text;
    std::vector<std::string> names;  // of a file the transport takes whole
    const char* refused = nullptr;   // else the line it refuses, and why
  };
  const Case cases[] = {
      {"", {}},
      {"# only a comment\n\n   \n", {}},
      {"LAB1 /dev/usb/lp0\nLAB2 tcp://192.0.2.7:9100\n", {"LAB1", "LAB2"}},
      {"  LAB1\t/dev/usb/lp0   # the first\r\nLAB2 tcp://[2001:db8::1]:9100", {"LAB1", "LAB2"}},
      {"#LAB0 /dev/usb/lp9\nLAB1 /dev/usb/lp0\n", {"LAB1"}},
      // A name with no endpoint (the rest of the line is a comment).
      {"LAB1 #x /dev/usb/lp0\n", {}, "line 1: the name LAB1 has no endpoint"},
      // A '#' after no blank begins no comment.
      {"LAB1#x /dev/usb/lp0\n", {"LAB1#x"}},
      // A vertical tab is no gap: the whole line would be the name.
      {"LAB1 /dev/usb/lp0\nUSB001\v/dev/ttyS0\n", {}, "line 2: the name \"USB001\v/dev/ttyS0\" is not a port name"},
      {"LAB1 /dev/usb/lp0 extra\n", {}, "line 1: more than a name and an endpoint"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    std::string error;
    const bool taken = PortMapNames(c.text, &names, &error);
    // The device transport's own reading of the same text: refused alike.
    const device::PortMap map = device::ParsePortMap(c.text);
    EXPECT_EQ(taken, map.errors.empty()) << c.text;
    if (c.refused == nullptr) {
      EXPECT_TRUE(taken) << c.text << ": " << error;
      EXPECT_EQ(names, c.names) << c.text;
    } else {
      EXPECT_FALSE(taken) << c.text;
      // `refused` holds only the start of the message, up to the rule that was broken; the
      // transport's own wording must also occur in it, which is checked below.
      EXPECT_EQ(error.rfind(c.refused, 0), 0u) << c.text << ": " << error;
      ASSERT_FALSE(map.errors.empty());
      EXPECT_NE(error.find(map.errors.front().message), std::string::npos) << error;
      // The name before the vertical tab must not be registered as a port of its own.
      EXPECT_EQ(map.Find("USB001"), nullptr);
    }
  }
}

TEST(PortMap, AFileWithALineTheTransportRefusesIsNotServed) {
  const std::string path = ::testing::TempDir() + "zirori-ports.conf";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // ResolvePorts reads it. Binary mode keeps the bytes as written.
  std::ofstream(path, std::ios::binary) << "USB001\v/dev/ttyS0\n";
  platform::SetEnvironmentValue(ZIRORI_DEVICE_PORTS_VARIABLE, path);
  std::vector<std::string> ports;
  std::string error;
  // The default port stands in for a map that is absent, not for one with a bad line: the call
  // must fail rather than fall back to USB001.
  EXPECT_FALSE(ResolvePorts({}, "USB001", &ports, &error)) << "the default port would be scraped instead";
  EXPECT_EQ(error, "the port map file " + path + ", line 1: " + device::ParsePortMap("USB001\v/dev/ttyS0").errors[0].message);
  std::ofstream(path, std::ios::binary) << "LAB1 /dev/usb/lp0\n";
  // The same path with new content now succeeds, so the file is read anew at each call.
  ASSERT_TRUE(ResolvePorts({}, "USB001", &ports, &error)) << error;
  EXPECT_EQ(ports, (std::vector<std::string>{"LAB1"}));
  // The environment belongs to the whole process, so the variable would otherwise reach the tests
  // that run after this one.
  platform::UnsetEnvironmentValue(ZIRORI_DEVICE_PORTS_VARIABLE);
  std::remove(path.c_str());
}
#else
TEST(PortMap, AWindowsPortMapNamesThePortsToScrape) {
  const std::string path = ::testing::TempDir() + "zirori-ports.conf";
  std::ofstream(path, std::ios::binary) << "LAB1 COM3\nLAB2 tcp://127.0.0.1:9100\n";
  platform::SetEnvironmentValue(ZIRORI_DEVICE_PORTS_VARIABLE, path);
  std::vector<std::string> ports;
  std::string error;
  ASSERT_TRUE(ResolvePorts({}, "USB001", &ports, &error)) << error;
  EXPECT_EQ(ports, (std::vector<std::string>{"LAB1", "LAB2"}));
  std::ofstream(path, std::ios::binary) << "LAB1 /dev/usb/lp0\n";
  EXPECT_FALSE(ResolvePorts({}, "USB001", &ports, &error)) << "a line the transport refuses stops the scrape";
  EXPECT_EQ(error.rfind("the port map file " + path + ", line 1: ", 0), 0u) << error;
  platform::UnsetEnvironmentValue(ZIRORI_DEVICE_PORTS_VARIABLE);
  std::remove(path.c_str());
}
#endif

TEST(PortMap, PortsGivenWinAndAreChecked) {
  std::vector<std::string> ports;
  std::string error;
  // Duplicates are dropped and the order of first appearance is kept: A, B, A becomes A, B.
  ASSERT_TRUE(ResolvePorts({"A", "B", "A"}, "USB001", &ports, &error)) << error;
  EXPECT_EQ(ports, (std::vector<std::string>{"A", "B"}));
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) names.push_back("P" + std::to_string(i));
  ASSERT_TRUE(ResolvePorts(names, "USB001", &ports, &error)) << "ten, as many as the library registers: " << error;
  EXPECT_EQ(ports, names);
  names.push_back("P10");
  EXPECT_FALSE(ResolvePorts(names, "USB001", &ports, &error));
  EXPECT_NE(error.find("names 11 ports; one process serves at most 10"), std::string::npos) << error;
  // The list still has 11 entries but only 10 different names, P0 to P9, so duplicates must be
  // dropped before the limit is applied.
  names.back() = "P0";
  EXPECT_TRUE(ResolvePorts(names, "USB001", &ports, &error)) << "a name given twice counts once: " << error;
  // One bad name refuses the whole list, even beside a good one: here a name of 20 characters,
  // then one with a control character.
  EXPECT_FALSE(ResolvePorts({"A", "TWENTY-CHARACTERS-XX"}, "USB001", &ports, &error));
  EXPECT_FALSE(ResolvePorts({"bad\x01name"}, "USB001", &ports, &error));
}

TEST(Listen, AddressAndPort) {
  struct Case {
    const char* text;
    bool valid;
    const char* host;
    int port;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:9520", true, "127.0.0.1", 9520, true},
      {"127.1.2.3:0", true, "127.1.2.3", 0, true},
      {"localhost:80", true, "localhost", 80, true},
      {"[::1]:9520", true, "::1", 9520, true},
      {"0.0.0.0:9520", true, "0.0.0.0", 9520, false},
      {"[::]:9520", true, "::", 9520, false},
      {"192.0.2.10:65535", true, "192.0.2.10", 65535, false},
      {"127.0.0.1", false, "", 0, false},
      {":9520", false, "", 0, false},
      {"127.0.0.1:65536", false, "", 0, false},
      {"127.0.0.1:-1", false, "", 0, false},
      {"127.0.0.1:95x0", false, "", 0, false},
      {"::1:9520", false, "", 0, false},  // IPv6 needs its brackets
      {"host name:80", false, "", 0, false},
  };
  for (const Case& c : cases) {
    std::string host, error;
    // Starts outside the valid range, so the case with port 0 passes only if ParseListen really
    // stored the 0.
    int port = -1;
    ASSERT_EQ(ParseListen(c.text, &host, &port, &error), c.valid) << c.text << ": " << error;
    if (!c.valid) {
      // A refusal has to name the expected form; host and port are not looked at after one.
      EXPECT_NE(error.find("ADDRESS:PORT"), std::string::npos);
      continue;
    }
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    // IsLoopback is given the host as ParseListen returns it, so an IPv6 address arrives without
    // its brackets, as ::1.
    EXPECT_EQ(IsLoopback(host), c.loopback) << host;
  }
}

}  // namespace
}  // namespace zirori::tool::metrics
