/*
 * Fills the table of typed entry points, looking each listed export up by name and stopping at the
 * first one not found.
 */
#include "zirori_api.h"

namespace zirori::host {

bool ResolveApi(ModuleHandle library, Api* api, std::string* missing) {
#define ZIRORI_RESOLVE(name, ordinal)                                             \
  api->name = reinterpret_cast<decltype(api->name)>(FindSymbol(library, #name)); \
  if (api->name == nullptr) {                                                     \
    if (missing != nullptr) *missing = #name;                                     \
    return false;                                                                 \
  }
  // On failure the missing entry is null and the ones after it keep their earlier values.
  ZIRORI_EXPORTS(ZIRORI_RESOLVE)
#undef ZIRORI_RESOLVE
  return true;
}

}  // namespace zirori::host
