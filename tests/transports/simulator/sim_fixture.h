// The simulated printer in the test process, bound by the library as a host
// binds it, and the fixture of the suites that drive it.
#pragma once

#include <cstdlib>
#include <string>

#include "e2e.h"
#include "sim_transport.h"
#include "wire.h"
#include "binding.h"

namespace zirori::e2e {

struct Sim {
  host::Api api;
  ZiRoriMonitorIoControl entry = nullptr;
  ZiRoriMonitorText last_error = nullptr;
  ZiRoriMonitorText last_notice = nullptr;
  SimControlFn control = nullptr;
};

// The sim first, then the library, which binds the module already loaded.
inline const Sim& Loaded() {
  static const Sim sim = [] {
    Sim loaded;
    host::Binding binding;
    std::string error;
    if (!host::Bind(host::TransportPath("sim"), host::LibraryPath(), &binding, &error) ||
        binding.transport == nullptr) {
      ADD_FAILURE() << "cannot use the library with the sim: " << error;
      std::abort();
    }
    host::ModuleHandle module = binding.transport;
    loaded.api = binding.api;
    loaded.entry = reinterpret_cast<ZiRoriMonitorIoControl>(host::FindSymbol(module, "MonitorIoControl"));
    loaded.last_error = reinterpret_cast<ZiRoriMonitorText>(host::FindSymbol(module, ZIRORI_MONITOR_LAST_ERROR));
    loaded.last_notice = reinterpret_cast<ZiRoriMonitorText>(host::FindSymbol(module, ZIRORI_MONITOR_LAST_NOTICE));
    loaded.control = reinterpret_cast<SimControlFn>(host::FindSymbol(module, ZIRORI_SIM_CONTROL));
    if (loaded.entry == nullptr || loaded.last_error == nullptr || loaded.last_notice == nullptr ||
        loaded.control == nullptr) {
      ADD_FAILURE() << "the sim lacks one of its entries";
      std::abort();
    }
    return loaded;
  }();
  return sim;
}

using PortName = std::basic_string<ZiRoriPortChar>;
inline PortName Wide(const std::string& ascii) { return PortName(ascii.begin(), ascii.end()); }

class SimTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    port_ = api().PortInitialize(Wide(kPort).c_str());
    ASSERT_GE(port_, 1);
  }
  const host::Api& api() const { return Loaded().api; }
  std::string LastError() const { return Loaded().last_error(); }
  std::string LastNotice() const { return Loaded().last_notice(); }
  // SimControl on this test's port: whether it succeeded, and its text.
  bool Control(const char* command, const char* argument, std::string* text) const {
    int32_t ok = -1;
    *text = Loaded().control(command, kPort, argument, &ok);
    EXPECT_TRUE(ok == 0 || ok == 1) << command;
    return ok == 1;
  }
  std::string Text(int32_t (ZIRORI_CALL* query)(PortHandle, char*), int32_t* result) const {
    char buffer[4096] = {};
    *result = query(port_, buffer);
    return buffer;
  }
  // The 32-byte header of a command; a negative length gives 8 spaces.
  static std::string Block(const std::string& name, int64_t length) { return wire::CommandHeader(name, length); }
  int32_t Write(const std::string& bytes) const {
    return api().SetCommand(port_, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  int32_t Query(const std::string& bytes, std::string* payload) const {
    char reply[4096];
    const int32_t n = api().GetCommandEX(port_, bytes.data(), static_cast<uint32_t>(bytes.size()), reply, sizeof reply);
    if (n > 0) payload->assign(reply, static_cast<std::size_t>(n));
    return n;
  }

  static constexpr const char* kPort = "USB001";
  PortHandle port_ = 0;
};

}  // namespace zirori::e2e
