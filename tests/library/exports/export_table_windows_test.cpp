// The DLL's export table: every ordinal slot resolved as a host resolves it,
// and the export directory of the loaded image read directly.
#include <windows.h>

#include <map>
#include <string>

#include "expected_exports.h"
#include "support/harness.h"

namespace zirori::test {
namespace {

// Compares the expected rows with the loaded module by two routes: lookups by ordinal and name
// through the host helpers, and a direct walk of the mapped headers. Both use ByOrdinal to tell
// used slots from gaps. The fixture's SetUp must find the export directory before a test follows
// its address arrays.
HMODULE Module() { return static_cast<HMODULE>(Library::Get().module()); }

std::map<unsigned, const ExpectedExport*> ByOrdinal() {
  std::map<unsigned, const ExpectedExport*> table;
  // The pointers stay valid because ExpectedExports returns a reference to one static vector.
  for (const ExpectedExport& e : ExpectedExports()) table[e.ordinal] = &e;
  return table;
}

TEST(ExportOrdinals, EachSlotReachesItsNamesEntryOrNothing) {
  const auto listed = ByOrdinal();
  // One past the last slot too: the table must end at 112.
  for (unsigned ordinal = 1; ordinal <= kOrdinalSlots + 1; ++ordinal) {
    SCOPED_TRACE(ordinal);
    void* const address = host::FindOrdinal(Module(), ordinal);
    const auto found = listed.find(ordinal);
    // The table has gaps: ordinals 26 to 30, for example, have no row and must resolve to null, as
    // must 113.
    if (found == listed.end()) {
      EXPECT_EQ(address, nullptr) << "slot should be empty";
    } else {
      ASSERT_NE(address, nullptr) << found->second->name;
      EXPECT_EQ(address, host::FindSymbol(Module(), found->second->entry)) << found->second->name;
    }
  }
}

class ExportDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    // A module handle is the base address of the mapped image, so adding a relative virtual
    // address to it gives a readable pointer.
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base_);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base_ + dos->e_lfanew);
    directory_ = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // A zero address means the image has no export directory; stopping here keeps exports_ from
    // pointing at the DOS header.
    ASSERT_NE(directory_.VirtualAddress, 0u);
    exports_ = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base_ + directory_.VirtualAddress);
  }
  template <typename T>
  const T* At(DWORD rva) const { return reinterpret_cast<const T*>(base_ + rva); }

  const unsigned char* base_ = reinterpret_cast<const unsigned char*>(Module());
  IMAGE_DATA_DIRECTORY directory_{};
  const IMAGE_EXPORT_DIRECTORY* exports_ = nullptr;
};

TEST_F(ExportDirectory, IsNamedAfterTheLibraryAndHas112Slots) {
  EXPECT_STREQ(At<char>(exports_->Name), "ZiRori.dll");
  EXPECT_EQ(exports_->Base, 1u);
  EXPECT_EQ(exports_->NumberOfFunctions, kOrdinalSlots);
}

TEST_F(ExportDirectory, NamesExactlyTheListedOrdinals) {
  std::map<std::string, unsigned> names;
  const DWORD* name_rvas = At<DWORD>(exports_->AddressOfNames);
  const WORD* slots = At<WORD>(exports_->AddressOfNameOrdinals);
  for (DWORD i = 0; i < exports_->NumberOfNames; ++i) {
    // The name-ordinal array holds zero-based slot indexes, not ordinals. With Base 1, slot 30 is
    // ordinal 31, PortInitialize.
    names[At<char>(name_rvas[i])] = exports_->Base + slots[i];
  }
  std::map<std::string, unsigned> expected;
  for (const ExpectedExport& e : ExpectedExports()) expected[e.name] = e.ordinal;
  EXPECT_EQ(names, expected);
  // The map folds repeated names into one key, so only the raw count reveals a duplicate.
  EXPECT_EQ(exports_->NumberOfNames, expected.size()) << "a name appears twice";
}

TEST_F(ExportDirectory, UsedSlotsAreCodeEntriesAndTheRestAreEmpty) {
  const auto listed = ByOrdinal();
  const DWORD* entries = At<DWORD>(exports_->AddressOfFunctions);
  for (DWORD slot = 0; slot < exports_->NumberOfFunctions; ++slot) {
    const unsigned ordinal = exports_->Base + slot;
    SCOPED_TRACE(ordinal);
    const DWORD rva = entries[slot];
    if (listed.count(ordinal) == 0) {
      EXPECT_EQ(rva, 0u);
      continue;
    }
    // Not a forwarder (those point into the export directory) and inside
    // executable code, so no data is exported.
    EXPECT_FALSE(rva >= directory_.VirtualAddress && rva < directory_.VirtualAddress + directory_.Size);
    MEMORY_BASIC_INFORMATION memory{};
    ASSERT_NE(VirtualQuery(base_ + rva, &memory, sizeof memory), 0u);
    EXPECT_TRUE(memory.Protect & (PAGE_EXECUTE_READ | PAGE_EXECUTE | PAGE_EXECUTE_READWRITE));
  }
}

}  // namespace
}  // namespace zirori::test
