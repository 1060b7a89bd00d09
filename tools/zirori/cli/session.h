// The tool's link to a printer: the chosen transport and the library,
// bound at run time as a host binds them, and the registered ports.
#pragma once

#include <string>
#include <vector>

#include "binding.h"
#include "ZiRoriTransport.h"

namespace zirori::tool {

enum class TransportChoice { kSystem, kSim, kDevice, kFile };

constexpr const char* kDefaultPort = "USB001";
// Chooses the transport when no option of the line does: device, sim or a
// module file.
constexpr const char* kTransportVariable = "ZIRORI_TRANSPORT";

struct SessionOptions {
  TransportChoice transport = TransportChoice::kSystem;
  std::string transport_file;           // for kFile
  std::vector<std::string> ports;       // registered in this order; empty: kDefaultPort
  std::string transport_label;          // shown as the transport instead of TransportName, when set
  bool location_is_state = true;        // false: the transport's location is no state file (a recording)
};

// "system", "sim" or the module file.
std::string TransportName(const SessionOptions& options);

struct Port {
  std::string name;
  PortHandle handle = 0;
};

class Session {
 public:
  // Loads the transport (unless the system's is wanted), then the library,
  // and registers every port. Returns false and says why in `error`.
  bool Open(const SessionOptions& options, std::string* error);

  const host::Api& api() const { return binding_.api; }
  // The first port, and all of them.
  PortHandle port() const { return ports_.front().handle; }
  const std::string& port_name() const { return ports_.front().name; }
  const std::vector<Port>& ports() const { return ports_; }
  // TransportName ("system", "sim", "device" or the module file), or the options' label.
  const std::string& transport_name() const { return transport_name_; }
  // An entry that the bound transport exports beside its diagnostics, or null.
  void* TransportSymbol(const char* name) const;
  // Where the bound transport keeps its printer or state, when it says and
  // it is a state.
  std::string StateFile() const;
  // Why the bound transport failed its last exchange, when it can say so.
  std::string TransportError() const;
  // Prints on stderr, once per process, what the last exchange could not do
  // although it succeeded (the transport's notice), when there is one.
  // Called after every exchange that may give one: a transport may say it once.
  void ReportNotice() const;

 private:
  host::Binding binding_;
  std::vector<Port> ports_;
  std::string transport_name_;
  ZiRoriMonitorText last_error_ = nullptr;
  ZiRoriMonitorText last_notice_ = nullptr;
  ZiRoriMonitorText location_ = nullptr;
  mutable bool notice_reported_ = false;
};

}  // namespace zirori::tool
