#include "binding.h"

namespace zirori::host {

bool Bind(const std::string& transport_file, const std::string& library_file, Binding* binding,
          std::string* error) {
  if (!transport_file.empty() && LoadModule(transport_file) == nullptr) {
    *error = "cannot load the transport module " + transport_file + ": " + LastLoadError();
    return false;
  }
  binding->library = LoadModule(library_file);
  if (binding->library == nullptr) {
    *error = "cannot load the library " + library_file + ": " + LastLoadError();
    return false;
  }
  std::string missing;
  if (!ResolveApi(binding->library, &binding->api, &missing)) {
    *error = "the library " + library_file + " lacks " + missing;
    return false;
  }
  binding->transport = LoadModule(kTransportFileName);
  return true;
}

}  // namespace zirori::host
