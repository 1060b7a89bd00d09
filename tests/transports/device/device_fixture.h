// The fixture of the device transport's end-to-end tests: the transport
// bound by the library as a host binds it, and zirori-printer serving one
// pseudo-terminal and one loopback TCP port, both named in a port map of
// the test's own.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "device_transport.h"
#include "e2e.h"
#include "platform/environment.h"
#include "printer_log.h"
#include "printer_log_file.h"
#include "printer_process.h"
#include "zirori_api.h"

namespace zirori::device_test {

using e2e::Json;

constexpr int kTimeoutMs = 400;
// Room for a slow machine (and valgrind) on top of a timeout.
constexpr int kSlackMs = 1500;
constexpr int32_t kStatusInvalid = static_cast<int32_t>(0x80000000u);

struct Device {
  host::Api api;
  ZiRoriMonitorIoControl entry = nullptr;
  ZiRoriMonitorText last_error = nullptr, last_notice = nullptr, location = nullptr;
};

// The device transport first, then the library, which binds it.
const Device& Loaded();

inline std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

inline int64_t Milliseconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

class DeviceLineTest : public e2e::StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    platform::SetEnvironmentValue(ZIRORI_DEVICE_TIMEOUT_VARIABLE, std::to_string(kTimeoutMs));
    std::string error;
    log_ = FilePath("printer.log");
    ASSERT_TRUE(printer_.Start({"--log", log_}, &error)) << error;
    ASSERT_FALSE(printer_.pty.empty());
    ASSERT_FALSE(printer_.tcp.empty());
    // A port map of the test's own (the machine's file must not decide), with
    // the same two names in every test: the library registers ten at most.
    // Lock files of the test's own, none left in the system's lock folder.
    locks_ = FilePath("locks");
    ASSERT_TRUE(std::filesystem::create_directory(locks_)) << locks_;
    platform::SetEnvironmentValue(ZIRORI_DEVICE_LOCK_DIR_VARIABLE, locks_);
    // A notice stays until it is read: one an earlier case left is not this case's.
    LastNotice();
    map_ = FilePath("ports.conf");
    platform::SetEnvironmentValue(ZIRORI_DEVICE_PORTS_VARIABLE, map_);
    WriteMap("");
    lines_ = {{"pty", "PTY"}, {"tcp", "TCP"}};
  }
  std::string TcpPort() const { return printer_.tcp.substr(printer_.tcp.find(':') + 1); }
  // The lock file that every exchange with the printer's TCP port takes.
  std::string TcpLock() const { return locks_ + "/zirori-tcp-127.0.0.1-" + TcpPort() + ".lock"; }
  void WriteMap(const std::string& more) {
    e2e::WriteText(map_, "PTY " + printer_.pty + "\nTCP tcp://" + printer_.tcp + "\n" + more);
  }
  // One status query straight to the transport, for names the library
  // would not register (more than ten in one process, or too long).
  static int32_t DirectStatus(const std::string& name, int64_t* elapsed_ms) {
    const std::u16string wide = Wide(name);
    const std::string status = "\x1BPSTATUS" + std::string(16, ' ') + std::string(8, ' ');
    char reply[4096];
    uint32_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = Loaded().entry(reinterpret_cast<const ZiRoriPortChar*>(wide.c_str()),
                                          ZIRORI_QUERY_CONTROL_CODE, status.data(), static_cast<uint32_t>(status.size()),
                                          reply, sizeof reply, &count);
    *elapsed_ms = Milliseconds(start);
    return result;
  }
  void TearDown() override {
    printer_.Stop();
    platform::UnsetEnvironmentValue(ZIRORI_DEVICE_TIMEOUT_VARIABLE);
    platform::UnsetEnvironmentValue(ZIRORI_DEVICE_PORTS_VARIABLE);
    platform::UnsetEnvironmentValue(ZIRORI_DEVICE_LOCK_DIR_VARIABLE);
    StateTest::TearDown();
  }
  const host::Api& api() const { return Loaded().api; }
  static std::string LastError() { return Loaded().last_error(); }
  static std::string LastNotice() { return Loaded().last_notice(); }
  static std::string Location() { return Loaded().location(); }
  PortHandle Port(const std::string& name) {
    const PortHandle port = api().PortInitialize(Wide(name).c_str());
    EXPECT_GE(port, 1) << name;
    return port;
  }
  std::string Text(int32_t(ZIRORI_CALL* query)(PortHandle, char*), PortHandle port, int32_t* result) const {
    char buffer[4096] = {};
    *result = query(port, buffer);
    return buffer;
  }
  // One write piece straight to the transport, as SetCommand sends it.
  static int32_t Piece(const std::string& name, const std::string& bytes) {
    const std::u16string wide = Wide(name);
    uint32_t scratch = static_cast<uint32_t>(bytes.size());
    return Loaded().entry(reinterpret_cast<const ZiRoriPortChar*>(wide.c_str()), ZIRORI_WRITE_CONTROL_CODE,
                          bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, 0, &scratch);
  }
  // GetStatus, timed.
  int32_t TimedStatus(PortHandle port, int64_t* elapsed_ms) const {
    const auto start = std::chrono::steady_clock::now();
    const int32_t status = api().GetStatus(port);
    *elapsed_ms = Milliseconds(start);
    return status;
  }

  struct Line {
    const char* kind;
    std::string name;
  };
  // The printer's log from its `from`th line on, once it has `count` lines
  // there (or after 10 s).
  std::vector<printer::LogEntry> AwaitLog(std::size_t from, std::size_t count) const {
    std::vector<printer::LogEntry> entries;
    const std::vector<std::string> lines = LogLines(log_, from + count, count == 0 ? 0 : 10000);
    for (std::size_t i = from; i < lines.size(); ++i) {
      printer::LogEntry entry;
      const bool parsed = printer::ParseLogLine(lines[i], &entry);
      EXPECT_TRUE(parsed) << lines[i];
      if (parsed) entries.push_back(entry);
    }
    return entries;
  }
  std::size_t LogSize() const { return LogLines(log_, 0, 0).size(); }

  PrinterProcess printer_;
  std::string log_;
  std::vector<Line> lines_;
  std::string map_;
  std::string locks_;
  static constexpr const char* kKey = "USB001";  // the port of the state file the printer serves
};

}  // namespace zirori::device_test
