// The transport contract (ZiRoriTransport.h), one table of calls run against
// every module that ships and the script test double: what each call
// returns, what the count holds after it, what the diagnostics say, and that
// a call the contract refuses reaches no printer.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ZiRoriTransport.h"
#include "e2e.h"
#include "module_loader.h"
#include "platform/environment.h"
#include "script_transport.h"
#include "wire.h"
#if defined(ZIRORI_CONTRACT_DEVICE)
#include "printer_process.h"
#endif

namespace zirori::e2e {
namespace {

struct Module {
  ZiRoriMonitorIoControl entry = nullptr;
  ZiRoriMonitorText last_error = nullptr, last_notice = nullptr, location = nullptr;
  host::ModuleHandle handle = nullptr;
};

// Each module by its path, loaded once: several modules of the same file
// name live side by side in the process.
const Module& Loaded(const std::string& name) {
  static std::map<std::string, Module> modules;
  Module& module = modules[name];
  if (module.handle == nullptr) {
    module.handle = host::LoadModule(host::TransportPath(name));
    EXPECT_NE(module.handle, nullptr) << name << ": " << host::LastLoadError();
    if (module.handle == nullptr) return module;
    module.entry = reinterpret_cast<ZiRoriMonitorIoControl>(host::FindSymbol(module.handle, ZIRORI_TRANSPORT_ENTRY));
    module.last_error = reinterpret_cast<ZiRoriMonitorText>(host::FindSymbol(module.handle, ZIRORI_MONITOR_LAST_ERROR));
    module.last_notice = reinterpret_cast<ZiRoriMonitorText>(host::FindSymbol(module.handle, ZIRORI_MONITOR_LAST_NOTICE));
    module.location = reinterpret_cast<ZiRoriMonitorText>(host::FindSymbol(module.handle, ZIRORI_MONITOR_LOCATION));
  }
  return module;
}

const std::string kStatus = wire::CommandHeader("PSTATUS", -1);
// The default printer's status reply: its length field and "0".
const std::string kStatusReply = "000000010";
constexpr uint32_t kWhole = 0xFFFFFFFF;  // in_len: the size of the bytes sent

struct Case {
  const char* what;
  uint32_t code;
  const char* in;  // null: none
  uint32_t in_len;
  bool reply_buffer;
  uint32_t out_cap;
  bool count;
  bool ok;
  bool refused;  // by the contract itself, before anything is sent
};
const Case kCases[] = {
    {"a query", ZIRORI_QUERY_CONTROL_CODE, kStatus.c_str(), kWhole, true, 4096, true, true, false},
    {"a query without reply buffer, capacity 0", ZIRORI_QUERY_CONTROL_CODE, kStatus.c_str(), kWhole, false, 0, true,
     false, true},
    {"a query without reply buffer", ZIRORI_QUERY_CONTROL_CODE, kStatus.c_str(), kWhole, false, 4096, true, false, true},
    {"a query without count", ZIRORI_QUERY_CONTROL_CODE, kStatus.c_str(), kWhole, true, 4096, false, false, true},
    {"no bytes behind a length of 32", ZIRORI_WRITE_CONTROL_CODE, nullptr, 32, false, 0, true, false, true},
    {"a query of no bytes behind a length", ZIRORI_QUERY_CONTROL_CODE, nullptr, 32, true, 4096, true, false, true},
    {"an unknown control code", 0x00220040, kStatus.c_str(), kWhole, true, 4096, true, false, true},
    {"bytes that start no command", ZIRORI_WRITE_CONTROL_CODE, "hello", kWhole, false, 0, true, false, false},
};

class ContractTest : public StateTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    name_ = GetParam();
    port_text_ = "USB001";
    if (name_ == "record") {
      platform::SetEnvironmentValue("ZIRORI_RECORD_TRANSPORT", host::TransportPath("sim"));
      platform::SetEnvironmentValue("ZIRORI_RECORD_FILE", FilePath("recording.jsonl"));
    } else if (name_ == "replay") {
      // A session the record module took of the simulated printer.
      platform::SetEnvironmentValue("ZIRORI_REPLAY_FILE", host::TreePath("tests/fixtures/recording/sim-report.jsonl"));
      platform::SetEnvironmentValue("ZIRORI_REPLAY_MODE", "by-command");
    }
#if defined(ZIRORI_CONTRACT_DEVICE)
    if (name_ == "device") {
      platform::SetEnvironmentValue("ZIRORI_PORTS", FilePath("no-ports.conf"));
      WriteText(FilePath("no-ports.conf"), "");
      std::string error;
      ASSERT_TRUE(printer_.Start({}, &error)) << error;
      port_text_ = "IP_" + printer_.tcp;
    }
#endif
    port_.assign(port_text_.begin(), port_text_.end());
    port_.push_back(0);
    ASSERT_NE(module().entry, nullptr);
    if (name_ == "script") {
      script_reset_ = reinterpret_cast<ScriptResetFn>(host::FindSymbol(module().handle, "ScriptReset"));
      script_queue_ = reinterpret_cast<ScriptQueueFn>(host::FindSymbol(module().handle, "ScriptQueue"));
      script_calls_ = reinterpret_cast<ScriptCallCountFn>(host::FindSymbol(module().handle, "ScriptCallCount"));
      ASSERT_TRUE(script_reset_ != nullptr && script_queue_ != nullptr && script_calls_ != nullptr);
      script_reset_();
    }
  }
  void TearDown() override {
#if defined(ZIRORI_CONTRACT_DEVICE)
    printer_.Stop();
#endif
    for (const char* variable :
         {"ZIRORI_RECORD_TRANSPORT", "ZIRORI_RECORD_FILE", "ZIRORI_REPLAY_FILE", "ZIRORI_REPLAY_MODE", "ZIRORI_PORTS"}) {
      platform::UnsetEnvironmentValue(variable);
    }
    StateTest::TearDown();
  }
  const Module& module() const { return Loaded(name_); }
  // The script double judges no printer's matters: it answers as queued.
  bool Applies(const Case& c) const { return name_ != "script" || c.refused || c.ok; }
  // What the printer has taken: the state file of the simulated printer
  // (behind sim, record and device), the script's call log.
  std::string PrinterState() const {
    if (name_ == "script") return "";
    if (name_ == "replay") return "";
    return Exists(state_) ? ReadText(state_) : "";
  }
  std::string Text(ZiRoriMonitorText entry) const {
    const char* text = entry != nullptr ? entry() : "";
    EXPECT_NE(text, nullptr);
    return text != nullptr ? text : "";
  }

  std::string name_;
  std::string port_text_;
  std::vector<ZiRoriPortChar> port_;
  ScriptResetFn script_reset_ = nullptr;
  ScriptQueueFn script_queue_ = nullptr;
  ScriptCallCountFn script_calls_ = nullptr;
#if defined(ZIRORI_CONTRACT_DEVICE)
  device_test::PrinterProcess printer_;
#endif
};

TEST_P(ContractTest, EveryCallKeepsTheContract) {
  for (const Case& c : kCases) {
    if (!Applies(c)) continue;
    SCOPED_TRACE(std::string(name_) + ": " + c.what);
    if (name_ == "script" && c.ok) {
      script_queue_(1, kStatusReply.data(), static_cast<uint32_t>(kStatusReply.size()), SCRIPT_REPORT_WRITTEN);
    }
    const uint32_t in_len = c.in_len == kWhole ? static_cast<uint32_t>(std::strlen(c.in)) : c.in_len;
    std::vector<char> out(4096, '#');
    uint32_t count = 77;
    const std::string before = PrinterState();
    const int32_t result = module().entry(port_.data(), c.code, c.in, in_len, c.reply_buffer ? out.data() : nullptr,
                                          c.out_cap, c.count ? &count : nullptr);
    const std::string error = Text(module().last_error);
    Text(module().last_notice);
    Text(module().location);
    if (c.ok) {
      EXPECT_NE(result, 0) << error;
      if (module().last_error != nullptr) { EXPECT_EQ(error, ""); }
    } else {
      EXPECT_EQ(result, 0);
      if (module().last_error != nullptr) { EXPECT_NE(error, ""); }
    }
    if (c.code == ZIRORI_QUERY_CONTROL_CODE && c.count) {
      // The reply bytes stored after a success, 0 after a failure.
      EXPECT_EQ(count, c.ok ? kStatusReply.size() : 0u);
      if (c.ok) { EXPECT_EQ(std::string(out.data(), count), kStatusReply); }
    } else if (c.count) {
      EXPECT_EQ(count, 77u);  // a write leaves the count alone
    }
    if (c.reply_buffer && !c.ok) { EXPECT_EQ(out[0], '#'); }
    if (c.refused) { EXPECT_EQ(PrinterState(), before) << "a refused call reached the printer"; }
  }
}

// The modules with a printer behind them (not the replay, not the double).
class PrinterContractTest : public ContractTest {};

TEST_P(PrinterContractTest, AQueryAbandonsAPayloadStillOwed) {
  const std::string upload = wire::CommandHeader("PFW_UPDFLASH_PROGRAM", 4);
  uint32_t count = 0;
  ASSERT_EQ(module().entry(port_.data(), ZIRORI_WRITE_CONTROL_CODE, upload.data(), static_cast<uint32_t>(upload.size()),
                           nullptr, 0, &count),
            1)
      << Text(module().last_error);
  char out[64];
  EXPECT_EQ(module().entry(port_.data(), ZIRORI_QUERY_CONTROL_CODE, kStatus.data(), static_cast<uint32_t>(kStatus.size()),
                           out, sizeof out, &count),
            1)
      << Text(module().last_error);
  EXPECT_EQ(std::string(out, count), kStatusReply);
  // The rest of the payload now continues no command.
  EXPECT_EQ(module().entry(port_.data(), ZIRORI_WRITE_CONTROL_CODE, "1234", 4, nullptr, 0, &count), 0);
  EXPECT_EQ(PortValue("USB001", "/firmware_image/size"), 0);
}

std::vector<const char*> Modules(bool with_printer_only) {
  std::vector<const char*> names{"sim", "record"};
  if (!with_printer_only) names.insert(names.end(), {"replay", "script"});
#if defined(ZIRORI_CONTRACT_DEVICE)
  names.push_back("device");
#endif
  return names;
}

std::string ModuleName(const ::testing::TestParamInfo<const char*>& info) { return info.param; }

INSTANTIATE_TEST_SUITE_P(Modules, ContractTest, ::testing::ValuesIn(Modules(false)), ModuleName);
INSTANTIATE_TEST_SUITE_P(Modules, PrinterContractTest, ::testing::ValuesIn(Modules(true)), ModuleName);

}  // namespace
}  // namespace zirori::e2e
