// Resolving names the way a host does: every listed name reaches its entry,
// a legacy name the very entry of its plain twin, and nothing else answers.
#include <algorithm>
#include <type_traits>

#include "expected_exports.h"
#include "support/harness.h"

namespace zirori::test {
namespace {

// The header declares what a host compiles against; it must match the table.
#define EXPECT_SIGNATURE(name, ...) \
  static_assert(std::is_same_v<decltype(&::name), int32_t(ZIRORI_CALL*)(__VA_ARGS__)>, #name);
#define EXPECT_TWIN_SIGNATURES(legacy_ordinal, legacy, plain_ordinal, plain, ...) \
  EXPECT_SIGNATURE(legacy, __VA_ARGS__) EXPECT_SIGNATURE(plain, __VA_ARGS__)
#define EXPECT_SINGLE_SIGNATURE(ordinal, name, ...) EXPECT_SIGNATURE(name, __VA_ARGS__)
EXPECTED_TWIN_EXPORTS(EXPECT_TWIN_SIGNATURES)
EXPECTED_SINGLE_EXPORTS(EXPECT_SINGLE_SIGNATURE)

void* Resolve(const std::string& name) { return host::FindSymbol(Library::Get().module(), name.c_str()); }

TEST(ExportNames, EveryNameReachesTheEntryOfItsPlainName) {
  for (const ExpectedExport& e : ExpectedExports()) {
    SCOPED_TRACE(e.name);
    void* const address = Resolve(e.name);
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address, Resolve(e.entry)) << "reaches another entry than " << e.entry;
  }
}

TEST(ExportNames, DistinctOperationsHaveDistinctEntries) {
  // Catches a plain name bound to another operation's entry.
  std::vector<void*> seen;
  for (const ExpectedExport& e : ExpectedExports()) {
    if (std::string(e.name) != e.entry) continue;
    void* const address = Resolve(e.name);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), address), 0) << e.name << " shares an entry";
    seen.push_back(address);
  }
}

TEST(ExportNames, UnlistedNamesFindNothing) {
  for (const std::string& name : AbsentNames()) {
    EXPECT_EQ(Resolve(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace zirori::test
