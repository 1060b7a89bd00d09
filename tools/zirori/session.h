// The tool's link to a printer: the chosen transport and the library,
// loaded at run time as a host loads them, and one registered port.
#pragma once

#include <string>

#include "transport_diagnostics.h"
#include "zirori_api.h"

namespace zirori::tool {

enum class TransportChoice { kSystem, kSim, kFile };

struct SessionOptions {
  TransportChoice transport = TransportChoice::kSystem;
  std::string transport_file;  // for kFile
  std::string port = "USB001";
};

class Session {
 public:
  // Loads the transport (unless the system's is wanted), then the library,
  // which binds the transport already loaded under its name, and registers
  // the port. Returns false and says why in `error`.
  bool Open(const SessionOptions& options, std::string* error);

  const host::Api& api() const { return api_; }
  PortHandle port() const { return port_; }
  const std::string& port_name() const { return port_name_; }
  // "system", "sim" or the module file.
  const std::string& transport_name() const { return transport_name_; }
  // Where the bound transport keeps its printer or state, when it says.
  std::string StateFile() const;
  // Why the bound transport failed its last exchange, when it can say so.
  std::string TransportError() const;

 private:
  host::Api api_;
  PortHandle port_ = 0;
  std::string port_name_;
  std::string transport_name_;
  MonitorTextFn last_error_ = nullptr;
  MonitorTextFn state_path_ = nullptr;
};

}  // namespace zirori::tool
