/*
 * Turns the chosen transport into a module path, binds it with the library through host::Bind, and
 * registers the ports. Open has to succeed before port() and port_name() are used, since they read
 * the front of a list that it alone fills. The diagnostic entries are looked up only when a
 * transport module is held; otherwise their pointers stay null and StateFile and TransportError
 * give empty text.
 */
#include "session.h"

#include <filesystem>

#include "commands.h"

namespace zirori::tool {

std::string TransportName(const SessionOptions& options) {
  switch (options.transport) {
    case TransportChoice::kSystem:
      return "system";
    case TransportChoice::kSim:
      return "sim";
    case TransportChoice::kDevice:
      return "device";
    case TransportChoice::kFile:
      break;
  }
  return options.transport_file;
}

bool Session::Open(const SessionOptions& options, std::string* error) {
  transport_name_ = options.transport_label.empty() ? TransportName(options) : options.transport_label;
  std::string transport_file;
  switch (options.transport) {
    case TransportChoice::kSystem:
      break;
    case TransportChoice::kSim:
      transport_file = host::TransportPath("sim");
      break;
    case TransportChoice::kDevice:
      transport_file = host::TransportPath("device");
      break;
    case TransportChoice::kFile:
      // A bare name would send the loader searching instead of opening this file.
      transport_file = std::filesystem::absolute(options.transport_file).string();
      break;
  }
  if (!host::Bind(transport_file, host::LibraryPath(), &binding_, error)) {
    // The hint fits only when the system's transport was wanted and Bind ended without holding a
    // library module.
    if (options.transport == TransportChoice::kSystem && binding_.library_module == nullptr) {
      *error += " (no transport module was found: install one, or use --device, --sim or --transport FILE)";
    }
    return false;
  }
  if (binding_.transport != nullptr) {
    last_error_ = reinterpret_cast<ZiRoriMonitorText>(TransportSymbol(ZIRORI_MONITOR_LAST_ERROR));
    last_notice_ = reinterpret_cast<ZiRoriMonitorText>(TransportSymbol(ZIRORI_MONITOR_LAST_NOTICE));
    if (options.location_is_state) location_ = reinterpret_cast<ZiRoriMonitorText>(TransportSymbol(ZIRORI_MONITOR_LOCATION));
  }
  const std::vector<std::string> names =
      options.ports.empty() ? std::vector<std::string>{kDefaultPort} : options.ports;
  for (const std::string& name : names) {
    // Each char becomes one port character, with no UTF-8 decoding: USB001 gives six.
    const std::basic_string<ZiRoriPortChar> wide(name.begin(), name.end());
    const PortHandle handle = binding_.api.PortInitialize(wide.c_str());
    // Valid handles start at 1. The first refusal ends Open, and ports registered before it stay
    // in the list.
    if (handle < 1) {
      *error = "the library refused the port name \"" + name + "\"";
      return false;
    }
    ports_.push_back(Port{name, handle});
  }
  return true;
}

void* Session::TransportSymbol(const char* name) const {
  return binding_.transport != nullptr ? host::FindSymbol(binding_.transport, name) : nullptr;
}

std::string Session::StateFile() const { return location_ != nullptr ? location_() : ""; }

std::string Session::TransportError() const { return last_error_ != nullptr ? last_error_() : ""; }

void Session::ReportNotice() const {
  // An empty notice leaves the flag unset, so later exchanges are still asked.
  if (notice_reported_ || last_notice_ == nullptr) return;
  const std::string notice = last_notice_();
  if (notice.empty()) return;
  notice_reported_ = true;
  PrintNote(notice);
}

}  // namespace zirori::tool
