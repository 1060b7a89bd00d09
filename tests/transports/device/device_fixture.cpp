/*
 * Loads the device transport and the library on the first call and gives each later caller the
 * same table of entry points, ending the process if either cannot be used.
 */
#include "device_fixture.h"

#include <cstdlib>

namespace zirori::device_test {

// The device transport first, then the library, which binds it.
const Device& Loaded() {
  // A static local is initialized once, even when threads race to it; a child forked afterwards
  // inherits the finished table and loads nothing again.
  static const Device device = [] {
    Device loaded;
    const std::string transport = host::TransportPath("device");
    host::ModuleHandle module = host::LoadModule(transport);
    if (module == nullptr) {
      // ADD_FAILURE only records the message, so the abort is what keeps a null module from
      // reaching FindSymbol.
      ADD_FAILURE() << "cannot load " << transport << ": " << host::LastLoadError();
      std::abort();
    }
    loaded.entry = reinterpret_cast<ZiRoriMonitorIoControl>(host::FindSymbol(module, "MonitorIoControl"));
    loaded.last_error = reinterpret_cast<ZiRoriMonitorText>(host::FindSymbol(module, ZIRORI_MONITOR_LAST_ERROR));
    loaded.last_notice = reinterpret_cast<ZiRoriMonitorText>(host::FindSymbol(module, ZIRORI_MONITOR_LAST_NOTICE));
    loaded.location = reinterpret_cast<ZiRoriMonitorText>(host::FindSymbol(module, ZIRORI_MONITOR_LOCATION));
    host::ModuleHandle library = host::LoadModule(host::LibraryPath());
    std::string missing;
    // The order matters: a null library ends the test before ResolveApi would be handed it.
    if (library == nullptr || !host::ResolveApi(library, &loaded.api, &missing) || loaded.entry == nullptr ||
        loaded.last_error == nullptr || loaded.last_notice == nullptr || loaded.location == nullptr) {
      ADD_FAILURE() << "cannot use the library with the device transport: " << host::LastLoadError() << missing;
      std::abort();
    }
    return loaded;
  }();
  return device;
}

}  // namespace zirori::device_test
