// The table of expected exports as rows, and the names that must not exist.
#pragma once

#include <string>
#include <vector>

#include "expected_exports_table.h"

namespace zirori::test {

// The number of ordinal slots of the Windows export table.
constexpr unsigned kOrdinalSlots = 112;

struct ExpectedExport {
  unsigned ordinal;
  const char* name;
  // The plain name whose entry this name shares; the name itself for a plain name.
  const char* entry;
};

inline const std::vector<ExpectedExport>& ExpectedExports() {
  static const std::vector<ExpectedExport> table = {
#define EXPECTED_TWIN_ROWS(legacy_ordinal, legacy, plain_ordinal, plain, ...) \
  {legacy_ordinal, #legacy, #plain}, {plain_ordinal, #plain, #plain},
#define EXPECTED_SINGLE_ROW(ordinal, name, ...) {ordinal, #name, #name},
      EXPECTED_TWIN_EXPORTS(EXPECTED_TWIN_ROWS) EXPECTED_SINGLE_EXPORTS(EXPECTED_SINGLE_ROW)
#undef EXPECTED_TWIN_ROWS
#undef EXPECTED_SINGLE_ROW
  };
  return table;
}

// Names a host might try that must find nothing: the raw query without its
// prefix, a prefix on names that have none, the load routine, wrong case.
inline std::vector<std::string> AbsentNames() {
  std::vector<std::string> names = {"GetCommand",   "KtPortInitialize", "KtGetFirmwVersion",
                                    "DllMain",      "DllEntryPoint",    "DllMainCRTStartup",
                                    "KtKtGetStatus"};
#define EXPECTED_PREFIXED(ordinal, name, ...) \
  if (std::string(#name).rfind("Kt", 0) != 0) names.push_back("Kt" #name);
  EXPECTED_SINGLE_EXPORTS(EXPECTED_PREFIXED)
#undef EXPECTED_PREFIXED
  for (const ExpectedExport& e : ExpectedExports()) {
    std::string lower = e.name, upper = e.name;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    names.push_back(lower);
    names.push_back(upper);
  }
  return names;
}

}  // namespace zirori::test
