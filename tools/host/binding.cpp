/*
 * Loads an optional transport and then the library, and fills the binding with the library's
 * functions. The order matters, because the library binds a transport that is already loaded under
 * its name.
 */
#include "binding.h"

namespace zirori::host {

bool Bind(const std::string& transport_file, const std::string& library_file, Binding* binding,
          std::string* error) {
  if (!transport_file.empty() && LoadModule(transport_file) == nullptr) {
    *error = "cannot load the transport module " + transport_file + ": " + LastLoadError();
    return false;
  }
  binding->library_module = LoadModule(library_file);
  if (binding->library_module == nullptr) {
    *error = "cannot load the library " + library_file + ": " + LastLoadError();
    return false;
  }
  std::string missing;
  if (!ResolveApi(binding->library_module, &binding->api, &missing)) {
    *error = "the library " + library_file + " lacks " + missing;
    return false;
  }
  // A failure here is not an error: the handle stays null and the result is still true.
  binding->transport = LoadModule(kTransportFileName);
  return true;
}

}  // namespace zirori::host
