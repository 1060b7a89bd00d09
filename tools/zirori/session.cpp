/*
 * Brings up the printer link in steps that depend on one another: a chosen transport module enters
 * the process before the library, and api_ is resolved before the port is registered through it.
 * The first step that fails ends Open with its reason, and modules loaded by then stay loaded. The
 * two text getters call function pointers that Open found, so they give "" until it has run.
 */
#include "session.h"

#include <filesystem>

namespace zirori::tool {

bool Session::Open(const SessionOptions& options, std::string* error) {
  std::string transport_file;
  switch (options.transport) {
    case TransportChoice::kSystem:
      transport_name_ = "system";
      break;
    case TransportChoice::kSim:
      transport_name_ = "sim";
      transport_file = host::TransportPath("sim");
      break;
    case TransportChoice::kFile:
      transport_name_ = options.transport_file;
      // A bare name would send the loader searching instead of opening this file.
      transport_file = std::filesystem::absolute(options.transport_file).string();
      break;
  }
  // For kSystem the path is still empty, so nothing is loaded here and the library's own load has
  // to find a transport.
  if (!transport_file.empty() && host::LoadModule(transport_file) == nullptr) {
    *error = "cannot load the transport module " + transport_file + ": " + host::LastLoadError();
    return false;
  }
  const std::string library_file = host::LibraryPath();
  host::ModuleHandle library = host::LoadModule(library_file);
  if (library == nullptr) {
    *error = "cannot load the library " + library_file + ": " + host::LastLoadError();
    if (options.transport == TransportChoice::kSystem) {
      *error += " (no transport module was found: install one, or use --sim or --transport FILE)";
    }
    return false;
  }
  std::string missing;
  if (!host::ResolveApi(library, &api_, &missing)) {
    *error = "the library " + library_file + " lacks " + missing;
    return false;
  }
  // The module that the library bound, found by its name among those loaded.
  if (host::ModuleHandle bound = host::LoadModule(host::kTransportFileName); bound != nullptr) {
    // Either lookup may give null, which the getters below test for; a missing diagnostic does not
    // fail Open.
    last_error_ = reinterpret_cast<MonitorTextFn>(host::FindSymbol(bound, ZIRORI_DIAGNOSTIC_LAST_ERROR));
    state_path_ = reinterpret_cast<MonitorTextFn>(host::FindSymbol(bound, ZIRORI_DIAGNOSTIC_LOCATION));
  }
  port_name_ = options.port;
  const std::basic_string<ZiRoriPortChar> name(options.port.begin(), options.port.end());
  port_ = api_.PortInitialize(name.c_str());
  // Usable handles start at 1, so 0 and negative results both count as a refusal.
  if (port_ < 1) {
    *error = "the library refused the port name \"" + options.port + "\"";
    return false;
  }
  return true;
}

std::string Session::StateFile() const { return state_path_ != nullptr ? state_path_() : ""; }

std::string Session::TransportError() const { return last_error_ != nullptr ? last_error_() : ""; }

}  // namespace zirori::tool
